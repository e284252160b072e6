# Turns the built icon (IN, an ICO file) into a C++ source (OUT) that
# defines zelvo::desktop::embeddedIcon().
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}" "// Made by cmake/embed_icon.cmake from the built icon; not edited by hand.
#include \"desktop/tray_icon.hpp\"

namespace zelvo::desktop {
namespace {
const unsigned char kIcon[${size}] = {
${bytes}};
}  // namespace

std::span<const unsigned char> embeddedIcon() { return {kIcon, ${size}}; }

}  // namespace zelvo::desktop
")
