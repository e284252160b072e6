# Turns the built page (DIST) into a C++ source (OUT) holding each file as
# bytes, so that zelvo serves the page without files beside it.
file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)
set(arrays "")
set(table "")
set(i 0)
foreach(f IN LISTS files)
  file(READ "${DIST}/${f}" hex HEX)
  string(LENGTH "${hex}" n)
  math(EXPR size "${n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char f${i}[${size} + 1] = {\n${bytes}0};\n")
  get_filename_component(ext "${f}" LAST_EXT)
  set(type "application/octet-stream")
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  elseif(ext STREQUAL ".png")
    set(type "image/png")
  elseif(ext STREQUAL ".ico")
    set(type "image/x-icon")
  endif()
  string(APPEND table "    {\"/${f}\", \"${type}\", {reinterpret_cast<const char*>(f${i}), ${size}}},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(text "// Made by cmake/embed_page.cmake from the built page; not edited by hand.
#include \"desktop/page_assets.hpp\"

namespace zelvo::desktop {
namespace {
${arrays}
const PageFile kFiles[] = {
${table}    {{}, {}, {}},
};
}  // namespace

std::span<const PageFile> pageFiles() { return {kFiles, ${i}}; }

}  // namespace zelvo::desktop
")
# Unchanged output keeps its time stamp, so nothing recompiles for nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
