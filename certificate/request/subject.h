// DER encoding of a request's subject Name: ten RDNs of one attribute each,
// BMPString values except the IA5String e-mail address, written by hand.
#pragma once

#include <cstdint>

// Converts NUL-terminated UTF-8 (the plug-in's 8-bit text) into UTF-16 code
// units in machine byte order, without byte-order mark or terminator; a
// character beyond the Basic Multilingual Plane gives a surrogate pair.
//
// Decoding is strict: every byte that does not belong to a well-formed UTF-8
// sequence (a stray continuation byte, a sequence cut short, an overlong
// form, an encoded surrogate, a value above U+10FFFF, the bytes C0, C1 and F5
// to FF) becomes one U+FFFD REPLACEMENT CHARACTER, and decoding resumes at
// the next byte. So the C3 A9 of "é" gives 00E9, and a lone C3 gives FFFD.
//
// Sets *output_length to the byte count (2 per code unit) and returns 0;
// returns -1, writing nothing, when capacity - 1 is below that byte count or
// a pointer is null.
int convertASCIIToUnicode(const char* text, std::uint16_t* output, int capacity,
                          int* output_length);

// Writes the Name of the ten values, in parameter order C, ST, L, O, OU, CN,
// E, SN, G, T; the Name carries them in the order C, ST, L, O, OU, CN, SN, G,
// T, E. BMPString values keep their first 48 code units (24 for OU and T),
// one fewer where the cut would split a surrogate pair; the e-mail address
// keeps its first 96 bytes, copied unchanged.
//
// On entry *length is the output's capacity. Returns 0 with the Name in output
// and its size in *length; returns -1, with nothing written and *length
// unchanged, when the Name does not fit, a pointer is null, or a value has
// more than 199 code units (its callers never pass one over 31 bytes).
int makeSubject(const char* country, const char* state, const char* locality,
                const char* organization, const char* organizational_unit, const char* common_name,
                const char* email, const char* surname, const char* given_name, const char* title,
                unsigned char* output, int* length);
