// The functions of libqrencode that the QR symbol (qr_symbol.cpp) and its differential test
// call although qrencode.h does not declare them. libqrencode 4 exports them, and they are the
// very steps that QRcode_encodeString takes: the string's split into mode segments, the data
// codewords of the segments, the error correction blocks of a version and level, the version's
// frame of function patterns and the symbol made of the placed modules; for the test, the
// encoder with a mask argument (-2: no mask, the frame as laid out), and its masking and
// penalty. The configure step tests that the library has them (cmake/qrencode_internals.cmake),
// so a library without them stops there rather than at the link.
#pragma once

#include <qrencode.h>

extern "C" {
int Split_splitStringToQRinput(const char* string, QRinput* input, QRencodeMode hint,
                               int casesensitive);
unsigned char* QRinput_getByteStream(QRinput* input);
void QRspec_getEccSpec(int version, QRecLevel level, int blocks[5]);
int QRspec_getWidth(int version);
unsigned char* QRspec_newFrame(int version);
QRcode* QRcode_new(int version, int width, unsigned char* data);
QRcode* QRcode_encodeMask(QRinput* input, int mask);
unsigned char* Mask_makeMask(int width, unsigned char* frame, int mask, QRecLevel level);
int Mask_evaluateSymbol(int width, unsigned char* frame);
}
