#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cc {

// lsof prints each file name with its own escapes: a backslash as "\\", backspace, form feed,
// line feed, carriage return and tab as "\b" "\f" "\n" "\r" "\t", the other control bytes
// below 0x20 as "^@" ... "^_", and every byte it cannot print in the locale (0x7f, bytes of
// invalid or unprintable UTF-8, all bytes above 0x7f in the C locale) as "\xNN". A '^' of the
// name itself is printed as it is, so "^A" in a name field is either the byte 0x01 or the two
// characters '^' 'A'. A backslash that does not begin one of these escapes is kept.
//
// Undoes those escapes; `caretsAreControls` reads each "^X" (X from '@' to '_') as lsof's form
// of a control byte, otherwise as the two characters. Pure: no file system, no locale.
std::string decodeLsofName(std::string_view field, bool caretsAreControls = true);

// The byte strings a name field can stand for, the reading with control bytes first and the
// one with every '^' as itself last: each combination while the field has at most 8 "^X"
// forms, else only those two.
std::vector<std::string> lsofNameReadings(std::string_view field);

} // namespace cc
