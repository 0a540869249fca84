// Placeholders for the GDI subset until it is written: every call refuses.
#include "pixvane.h"

extern "C" {
// Zero is less than sizeof(BITMAP), so GetHandleFormBitmap and SaveBitmap give up at their size
// check, before any pixels are requested.
int GetObjectA(HGDIOBJ, int, LPVOID) { return 0; }
// A null context makes GetBitmapFromDIB return null before it creates, selects or deletes a
// bitmap.
HDC GetDC(HWND) { return nullptr; }
int ReleaseDC(HWND, HDC) { return 0; }
int GetDIBits(HDC, HBITMAP, UINT, UINT, LPVOID, BITMAPINFO *, UINT) { return 0; }
HBITMAP CreateDIBitmap(HDC, const BITMAPINFOHEADER *, DWORD, const void *, const BITMAPINFO *, UINT) { return nullptr; }
HBITMAP CreateCompatibleBitmap(HDC, int, int) { return nullptr; }
HBITMAP CreateDIBSection(HDC, const BITMAPINFO *, UINT, void **, HANDLE, DWORD) { return nullptr; }
HGDIOBJ SelectObject(HDC, HGDIOBJ) { return nullptr; }
BOOL DeleteObject(HGDIOBJ) { return 0; }
}
