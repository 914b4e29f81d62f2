#pragma once
// The scanner source manager's calling convention: one entry function taking (origin, destination, data group,
// data type, message, data), the identity and transfer records in their fixed binary layout, the codes the program
// uses, and the movable memory block a native transfer hands over. Our source manager (built beside the program as
// TWAIN_32.so, over SANE) and its client CTwain both use this file, and nothing else binds them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using TW_UINT16 = std::uint16_t;
using TW_UINT32 = std::uint32_t;
using TW_INT16 = std::int16_t;
using TW_INT32 = std::int32_t;
using TW_BOOL = std::uint16_t;
using TW_MEMREF = void*;
using TW_HANDLE = void*;

#pragma pack(push, 2)
struct TW_STR32 {
    char text[34];
};
struct TW_FIX32 {
    TW_INT16 Whole;
    TW_UINT16 Frac;
};
struct TW_VERSION {
    TW_UINT16 MajorNum;
    TW_UINT16 MinorNum;
    TW_UINT16 Language;
    TW_UINT16 Country;
    char Info[34];
};
struct TW_IDENTITY {
    TW_UINT32 Id;
    TW_VERSION Version;
    TW_UINT16 ProtocolMajor;
    TW_UINT16 ProtocolMinor;
    TW_UINT32 SupportedGroups;
    char Manufacturer[34];
    char ProductFamily[34];
    char ProductName[34];
};
struct TW_STATUS {
    TW_UINT16 ConditionCode;
    TW_UINT16 Reserved;
};
struct TW_USERINTERFACE {
    TW_BOOL ShowUI;
    TW_BOOL ModalUI;
    TW_HANDLE hParent; // the parent QWidget*
};
struct TW_EVENT {
    TW_MEMREF pEvent; // the QEvent* the window received
    TW_UINT16 TWMessage;
};
struct TW_PENDINGXFERS {
    TW_UINT16 Count;
    TW_UINT32 Reserved;
};
struct TW_IMAGEINFO {
    TW_FIX32 XResolution;
    TW_FIX32 YResolution;
    TW_INT32 ImageWidth;
    TW_INT32 ImageLength;
    TW_INT16 SamplesPerPixel;
    TW_INT16 BitsPerSample[8];
    TW_INT16 BitsPerPixel;
    TW_BOOL Planar;
    TW_INT16 PixelType;
    TW_UINT16 Compression;
};
#pragma pack(pop)
static_assert(sizeof(TW_IDENTITY) == 156, "the identity record is 156 bytes");

// The head of a native transfer's packed DIB, little-endian as on the wire of a DIB file; a palette of RGBQUAD
// entries (biClrUsed of them) follows it for 8-bit gray.
#pragma pack(push, 2)
struct BITMAPINFOHEADER {
    TW_UINT32 biSize; // 40
    TW_INT32 biWidth;
    TW_INT32 biHeight; // positive: bottom row first
    TW_UINT16 biPlanes;
    TW_UINT16 biBitCount;
    TW_UINT32 biCompression; // 0: uncompressed
    TW_UINT32 biSizeImage;
    TW_INT32 biXPelsPerMeter;
    TW_INT32 biYPelsPerMeter;
    TW_UINT32 biClrUsed;
    TW_UINT32 biClrImportant;
};
struct RGBQUAD {
    std::uint8_t rgbBlue;
    std::uint8_t rgbGreen;
    std::uint8_t rgbRed;
    std::uint8_t rgbReserved;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40, "the DIB header is 40 bytes");
static_assert(sizeof(RGBQUAD) == 4, "a palette entry is 4 bytes");
// Bytes of one DIB row: rows are padded to a multiple of 4 bytes.
constexpr std::size_t DibRowBytes(std::size_t width, unsigned bitCount)
{
    return ((width * bitCount + 31) / 32) * 4;
}

// Data groups.
constexpr TW_UINT32 DG_CONTROL = 0x0001;
constexpr TW_UINT32 DG_IMAGE = 0x0002;
// Data argument types.
constexpr TW_UINT16 DAT_EVENT = 0x0002;
constexpr TW_UINT16 DAT_IDENTITY = 0x0003;
constexpr TW_UINT16 DAT_PARENT = 0x0004;
constexpr TW_UINT16 DAT_PENDINGXFERS = 0x0005;
constexpr TW_UINT16 DAT_STATUS = 0x0008;
constexpr TW_UINT16 DAT_USERINTERFACE = 0x0009;
constexpr TW_UINT16 DAT_IMAGEINFO = 0x0101;
constexpr TW_UINT16 DAT_IMAGENATIVEXFER = 0x0104;
// Messages.
constexpr TW_UINT16 MSG_NULL = 0x0000;
constexpr TW_UINT16 MSG_GET = 0x0001;
constexpr TW_UINT16 MSG_GETDEFAULT = 0x0003;
constexpr TW_UINT16 MSG_GETFIRST = 0x0004;
constexpr TW_UINT16 MSG_GETNEXT = 0x0005;
constexpr TW_UINT16 MSG_RESET = 0x0007;
constexpr TW_UINT16 MSG_XFERREADY = 0x0101;
constexpr TW_UINT16 MSG_CLOSEDSREQ = 0x0102;
constexpr TW_UINT16 MSG_OPENDSM = 0x0301;
constexpr TW_UINT16 MSG_CLOSEDSM = 0x0302;
constexpr TW_UINT16 MSG_OPENDS = 0x0401;
constexpr TW_UINT16 MSG_CLOSEDS = 0x0402;
constexpr TW_UINT16 MSG_USERSELECT = 0x0403;
constexpr TW_UINT16 MSG_DISABLEDS = 0x0501;
constexpr TW_UINT16 MSG_ENABLEDS = 0x0502;
constexpr TW_UINT16 MSG_PROCESSEVENT = 0x0601;
constexpr TW_UINT16 MSG_ENDXFER = 0x0701;
// Return codes.
constexpr TW_UINT16 TWRC_SUCCESS = 0;
constexpr TW_UINT16 TWRC_FAILURE = 1;
constexpr TW_UINT16 TWRC_CHECKSTATUS = 2;
constexpr TW_UINT16 TWRC_CANCEL = 3;
constexpr TW_UINT16 TWRC_DSEVENT = 4;
constexpr TW_UINT16 TWRC_NOTDSEVENT = 5;
constexpr TW_UINT16 TWRC_XFERDONE = 6;
constexpr TW_UINT16 TWRC_ENDOFLIST = 7;
// Condition codes.
constexpr TW_UINT16 TWCC_SUCCESS = 0;
constexpr TW_UINT16 TWCC_BUMMER = 1;
constexpr TW_UINT16 TWCC_LOWMEMORY = 2;
constexpr TW_UINT16 TWCC_NODS = 3;
constexpr TW_UINT16 TWCC_OPERATIONERROR = 5;
constexpr TW_UINT16 TWCC_BADVALUE = 10;
constexpr TW_UINT16 TWCC_SEQERROR = 11;
constexpr TW_UINT16 TWCC_MAXCONNECTIONS = 4;
constexpr TW_UINT16 TWCC_BADDEST = 12;
constexpr TW_UINT16 TWCC_DENIED = 16;
constexpr TW_UINT16 TWCC_PAPERJAM = 20;
// Pixel types.
constexpr TW_INT16 TWPT_BW = 0;
constexpr TW_INT16 TWPT_GRAY = 1;
constexpr TW_INT16 TWPT_RGB = 2;
// Compression of a transferred image.
constexpr TW_UINT16 TWCP_NONE = 0;
// Identity values.
constexpr TW_UINT16 TWLG_ENGLISH = 13;
constexpr TW_UINT16 TWCY_USA = 1;

// The entry function the manager library exports as "DSM_Entry".
using DSMENTRYPROC = TW_UINT16 (*)(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat,
                                   TW_UINT16 msg, TW_MEMREF data);
inline constexpr const char* kDsmEntryName = "DSM_Entry";

// Movable memory: a native transfer's packed DIB (40-byte header, colour table, bottom-up rows padded to 4 bytes)
// arrives in one of these blocks; the receiver frees it. The block knows its size, so a reader never needs to
// trust the header alone.
inline TW_HANDLE TwGlobalAlloc(std::size_t size)
{
    auto* block = static_cast<unsigned char*>(std::calloc(1, sizeof(std::max_align_t) + size));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    return block;
}
inline std::size_t TwGlobalSize(TW_HANDLE h)
{
    std::size_t size = 0;
    if (h)
        std::memcpy(&size, h, sizeof size);
    return size;
}
inline unsigned char* TwGlobalLock(TW_HANDLE h)
{
    return h ? static_cast<unsigned char*>(h) + sizeof(std::max_align_t) : nullptr;
}
inline void TwGlobalUnlock(TW_HANDLE) {}
inline void TwGlobalFree(TW_HANDLE h) { std::free(h); }
