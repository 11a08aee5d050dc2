# Writes a C++ source that holds the bytes of INPUT, returned by the function FUNCTION of NAMESPACE.
file(READ ${INPUT} content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE ${OUTPUT} "#include <string_view>\nnamespace ${NAMESPACE} {\nstatic char const data[] = {${bytes}};\n"
  "std::string_view ${FUNCTION}() { return { data, sizeof data }; }\n}\n")
