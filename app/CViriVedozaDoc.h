#pragma once
// The document of the single-document program: it holds no data; everything lives in the view and the database.
class CViriVedozaDoc {
public:
    bool OnNewDocument() { return true; }
    void OnCloseDocument() {}
};
