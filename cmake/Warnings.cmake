# One place for the compiler flags every target of ours gets.
add_library(atualizar_warnings INTERFACE)
target_compile_options(atualizar_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual
  # Table rows use designated initialisers and leave fields with a default out on purpose.
  -Wno-missing-field-initializers)
if(ATUALIZAR_WERROR)
  target_compile_options(atualizar_warnings INTERFACE -Werror)
endif()

if(ATUALIZAR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
