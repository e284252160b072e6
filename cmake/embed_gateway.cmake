# Writes a C++ source whose object carries the gateway executable as bytes
# (assembler .incbin, so no giant array goes through the compiler):
#   cmake -DOUT=<file.cpp> [-DGATEWAY=<executable>] [-DCOFF=ON] -P embed_gateway.cmake
# (COFF: the object format of Windows, whose sections are named otherwise.)
# The file's hash is part of the source, so a compiler cache cannot hand out
# an object that carries an older gateway.
if(GATEWAY)
  file(SHA256 "${GATEWAY}" digest)
  set(payload ".incbin \\\"${GATEWAY}\\\"\\n")
else()
  set(digest "none")
  set(payload "")
endif()
if(COFF)
  set(open_section ".section .rdata$zelvo_gateway,\\\"dr\\\"\\n")
  set(close_section ".text\\n")
else()
  set(open_section ".section .rodata.zelvo_gateway,\\\"a\\\",@progbits\\n")
  set(close_section ".previous\\n")
endif()
file(WRITE "${OUT}.tmp" "// Generated at build time: the gateway executable (sha256 ${digest}).
__asm__(\"${open_section}\"
        \".global zelvo_gateway_begin\\n\"
        \".balign 64\\n\"
        \"zelvo_gateway_begin:\\n\"
        \"${payload}\"
        \".global zelvo_gateway_end\\n\"
        \"zelvo_gateway_end:\\n\"
        \".byte 0\\n\"
        \"${close_section}\");
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
