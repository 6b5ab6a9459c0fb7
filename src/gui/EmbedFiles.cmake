# cmake -DOUT=file.cpp -DHEADER=name.h -DNAME=array -DFILES="a;b" -P EmbedFiles.cmake
# Writes the files' bytes as an array of EmbeddedFile, so the program needs no
# data folder at run time.
set(body "")
set(entries "")
set(n 0)
foreach(f ${FILES})
  file(READ "${f}" hex HEX)
  string(LENGTH "${hex}" len)
  math(EXPR size "${len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){20})" "\\1\n" bytes "${bytes}")
  string(APPEND body "static const unsigned char data${n}[] = {\n${bytes}\n};\n")
  string(APPEND entries "    {data${n}, ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "#include \"${HEADER}\"\n\n${body}\nconst EmbeddedFile ${NAME}[] = {\n${entries}};\nconst std::size_t ${NAME}Count = ${n};\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
