# Writes a C++ source whose object carries the gateway executable as bytes
# (assembler .incbin, so no giant array goes through the compiler):
#   cmake -DOUT=<file.cpp> [-DGATEWAY=<executable>] -P embed_gateway.cmake
# The file's hash is part of the source, so a compiler cache cannot hand out
# an object that carries an older gateway.
if(GATEWAY)
  file(SHA256 "${GATEWAY}" digest)
  set(payload ".incbin \\\"${GATEWAY}\\\"\\n")
else()
  set(digest "none")
  set(payload "")
endif()
file(WRITE "${OUT}.tmp" "// Generated at build time: the gateway executable (sha256 ${digest}).
__asm__(\".section .rodata.zelvo_gateway,\\\"a\\\",@progbits\\n\"
        \".global zelvo_gateway_begin\\n\"
        \".balign 64\\n\"
        \"zelvo_gateway_begin:\\n\"
        \"${payload}\"
        \".global zelvo_gateway_end\\n\"
        \"zelvo_gateway_end:\\n\"
        \".byte 0\\n\"
        \".previous\\n\");
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
