// The functions of libqrencode that the QR symbol (qr_symbol.cpp) and its differential test
// call although qrencode.h does not declare them. libqrencode 4 exports them, and they are the
// very steps that QRcode_encodeString takes: the string's split into mode segments, the encoder
// with a mask argument (-2: no mask, the frame as laid out), and its masking and penalty.
// The configure step tests that the library has them (cmake/qrencode_internals.cmake), so a
// library without them stops there rather than at the link.
#pragma once

#include <qrencode.h>

extern "C" {
int Split_splitStringToQRinput(const char* string, QRinput* input, QRencodeMode hint,
                               int casesensitive);
QRcode* QRcode_encodeMask(QRinput* input, int mask);
unsigned char* Mask_makeMask(int width, unsigned char* frame, int mask, QRecLevel level);
int Mask_evaluateSymbol(int width, unsigned char* frame);
}
