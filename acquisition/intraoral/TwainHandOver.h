#pragma once
// A scanner source's native image (a packed device-independent bitmap) as the review dialog's gray samples.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

struct HandOverImage {
    std::vector<std::uint16_t> samples; // width x height, rows top-down, values 0..255
    int width = 0;
    int height = 0;
};

// The padded size of one side: kept when a multiple of 8, else raised to the next multiple of 4.
int HandOverSide(int side);

// Reads the bitmap's header (its own size, colour count, row direction, bit fields) and never past size bytes;
// addBit moves the start of the pixel data. One byte per pixel: the gray value of an 8-bit image, the blue byte of
// 24 and 32 bits; 16-bit gray is reduced by its range to 0..255. Added columns (right) and rows (top) are 0, then
// hflip mirrors the rows and vflip their order. False, with *error, when the header cannot be used.
bool DibToGraySamples(const unsigned char* dib, std::size_t size, int addBit, bool hflip, bool vflip,
                      HandOverImage* out, QString* error);
