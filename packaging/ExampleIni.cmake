# Writes the example deployment file of the package from docs/deployment.md, so the two never
# differ:
# the first ```ini block under "## The deployment file", after a header saying where it goes.
#   cmake -DDOC=docs/deployment.md -DOUT=Atualizar_TESSAVIN.ini [-DWINDOWS=ON] -P ExampleIni.cmake
file(STRINGS "${DOC}" _lines ENCODING UTF-8)
set(_state before)
set(_ini "")
foreach(_line IN LISTS _lines)
  if(_state STREQUAL before AND _line STREQUAL "## The deployment file")
    set(_state section)
  elseif(_state STREQUAL section AND _line STREQUAL "```ini")
    set(_state block)
  elseif(_state STREQUAL block AND _line STREQUAL "```")
    set(_state done)
    break()
  elseif(_state STREQUAL block)
    string(APPEND _ini "${_line}\n")
  endif()
endforeach()
if(NOT _state STREQUAL done OR _ini STREQUAL "")
  message(FATAL_ERROR "${DOC}: no ```ini block under \"## The deployment file\"")
endif()
# Built with string(APPEND): a ";" in a CMake list argument would be taken as a separator and
# the comment lines would lose it.
set(_head "; Exemplo do arquivo da instalação do Atualizar_TESSAVIN.\n")
if(WINDOWS)
  string(APPEND _head
    "; Copie-o para c:\\qvtSistemas\\Atualizar_TESSAVIN.ini, preencha host, porta, usuario e senha\n"
    "; de [IdFTP_MasterWEB] e deixe-o legível só pelas contas que usam o programa: tem senhas.\n")
else()
  string(APPEND _head
    "; Copie-o para c:\\qvtSistemas\\Atualizar_TESSAVIN.ini (no Linux, sob a pasta da unidade C:\n"
    "; $ATUALIZAR_DRIVE_C, $WINEPREFIX/drive_c ou ~/.wine/drive_c), preencha host, porta, usuario\n"
    "; e senha de [IdFTP_MasterWEB] e deixe-o legível só pelas contas que usam o programa\n"
    "; (chmod 600): tem senhas.\n")
endif()
file(WRITE "${OUT}.tmp" "${_head};\n${_ini}")
file(RENAME "${OUT}.tmp" "${OUT}")
