; A small installer of the bench's own: the program of one commit and the libraries it ships
; with, packed as an updater release is. -DPLAIN leaves it uncompressed (what --comprimir then
; compresses on the way); without it, solid LZMA as packaging/windows/installer.nsi.in.
Unicode true
!ifdef PLAIN
SetCompress off
!else
SetCompressor /SOLID lzma
!endif
Name "Atualizar_TESSAVIN bench"
OutFile "${OUT}"
InstallDir "$LOCALAPPDATA\Atualizar_TESSAVIN_bench"
RequestExecutionLevel user
Section
  SetOutPath "$INSTDIR"
  File /r "${DIR}/*.*"
SectionEnd
