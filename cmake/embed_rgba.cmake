# Writes the default window icon (raw RGBA bytes) as a C++ header.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR bytes "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
file(WRITE "${OUTPUT}" "// Generated from icons/window-icon.rgba; do not edit.\n#pragma once\n#include <cstdint>\nnamespace manifest {\ninline constexpr int window_icon_width = ${WIDTH};\ninline constexpr int window_icon_height = ${HEIGHT};\ninline constexpr std::uint8_t window_icon_rgba[${bytes}] = {${body}};\n}\n")
