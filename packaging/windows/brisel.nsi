; Brisel's Windows installer: brisel.exe and brisel-cli.exe with a Start-menu entry,
; the program icon and an uninstaller. scripts/package-windows passes
;   VERSION  the program version       STAGE  the folder of the files to install
;   ICON     the program's .ico        OUTFILE  the installer to write
; A 64-bit installer, as the programs are: it runs where they run, writes their
; folder and registry view, and needs no 32-bit subsystem (wine64 alone runs it).
Target amd64-unicode

Name "Brisel ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$PROGRAMFILES64\Brisel"
InstallDirRegKey HKLM "Software\Brisel" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "Brisel"
VIAddVersionKey "FileDescription" "Brisel firmware downloader installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "The Brisel authors"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Brisel"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Brisel"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${STAGE}\brisel.exe"
  File "${STAGE}\brisel-cli.exe"
  File "${STAGE}\brisel.ico"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\Brisel"
  CreateShortCut "$SMPROGRAMS\Brisel\Brisel.lnk" "$INSTDIR\brisel.exe" "" "$INSTDIR\brisel.ico" 0
  CreateShortCut "$SMPROGRAMS\Brisel\Uninstall Brisel.lnk" "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "Software\Brisel" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Brisel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\brisel.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Brisel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The user's profile (%APPDATA%\Brisel) stays: it is theirs, not the installation's.
Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Brisel\Brisel.lnk"
  Delete "$SMPROGRAMS\Brisel\Uninstall Brisel.lnk"
  RMDir "$SMPROGRAMS\Brisel"
  Delete "$INSTDIR\brisel.exe"
  Delete "$INSTDIR\brisel-cli.exe"
  Delete "$INSTDIR\brisel.ico"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\Brisel"
SectionEnd
