# Writes a C++ source that carries files as byte arrays:
#   cmake -DOUT=<file.cpp> -DBASE=<dir> -DFILES=<a;b;...> -P embed.cmake
# Each file is named by its path relative to BASE.
set(body "// Generated at build time from the files it carries.\n#include \"picoclaw/embedded_files.hpp\"\n\nnamespace zelvo::picoclaw {\n\nnamespace {\n")
set(table "")
set(index 0)
foreach(f IN LISTS FILES)
  file(READ "${f}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  file(RELATIVE_PATH rel "${BASE}" "${f}")
  string(APPEND body "const char kFile${index}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"${rel}\", std::string_view(kFile${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nstd::span<const EmbeddedFile> embeddedFiles() {\n  static const EmbeddedFile kFiles[] = {\n${table}  };\n  return kFiles;\n}\n\n}  // namespace zelvo::picoclaw\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
