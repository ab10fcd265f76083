# Writes a C++ source that holds a text file as lexora::k<Name>: cmake -DIN=… -DOUT=… -P embed-text.cmake
file(READ ${IN} text)
set(delim "LEXORA_EMBED")
file(WRITE ${OUT}.tmp "// Generated from ${IN}. Do not edit.\n#include <string_view>\nnamespace lexora {\nextern const std::string_view kBridgeScript;\nconst std::string_view kBridgeScript = R\"${delim}(${text})${delim}\";\n}  // namespace lexora\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
