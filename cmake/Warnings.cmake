# One place for the compiler flags every target of ours gets.
add_library(atualizar_warnings INTERFACE)
target_compile_options(atualizar_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual
  # Table rows use designated initialisers and leave fields with a default out on purpose.
  -Wno-missing-field-initializers)
if(ATUALIZAR_WERROR)
  target_compile_options(atualizar_warnings INTERFACE -Werror)
endif()
# GCC 12 at -O2 warns inside libstdc++'s own std::string concatenation (-Wrestrict, GCC bug
# 105329), which the optimised Windows build meets; the warning says nothing of our code there.
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(atualizar_warnings INTERFACE -Wno-restrict)
endif()

# ATUALIZAR_SANITIZE: a false value (OFF), a true one or "address" (ASan+UBSan), "thread" (TSan).
string(TOLOWER "${ATUALIZAR_SANITIZE}" _sanitize)
set(ATUALIZAR_TSAN OFF)
if(_sanitize STREQUAL "thread")
  set(ATUALIZAR_TSAN ON) # tests/support adds what a TSan build of the tests needs
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(_sanitize MATCHES "^(address|on|true|yes|y|1)$")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT _sanitize MATCHES "^(|off|false|no|n|0)$")
  message(FATAL_ERROR "ATUALIZAR_SANITIZE=${ATUALIZAR_SANITIZE}: say OFF, ON (or address) or thread")
endif()
