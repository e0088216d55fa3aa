// SHA-256 of a byte string, as 64 lower-case hexadecimal digits. Our own
// small implementation (FIPS 180-4), for the files a run records the
// fingerprint of: the Windows build links no crypto library, and this one
// function is all the program needs of one.
#pragma once

#include <string>
#include <string_view>

namespace zarn {

std::string sha256Hex(std::string_view bytes);

}  // namespace zarn
