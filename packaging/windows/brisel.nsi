; Brisel's Windows installer: brisel.exe, brisel-cli.exe and libusb-1.0.dll with a
; Start-menu entry, the program icon and an uninstaller, for all users (administrator)
; or for the current user alone (no administrator rights). scripts/package-windows passes
;   VERSION   the program version        STAGE    the folder of the files to install
;   ICON      the program's .ico         OUTFILE  the installer to write
;   LICENSES  the licence texts shown before installing
; Command line (with /S for a silent run): /AllUsers or /CurrentUser, /AddToPath (put
; brisel-cli on PATH), /NoAssociations (leave ".mot" and ".fw" alone), /D=FOLDER.
; A 64-bit installer, as the programs are: it runs where they run, writes their
; folder and registry view, and needs no 32-bit subsystem (wine64 alone runs it).
Target amd64-unicode

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Brisel"
!define PROGID "Brisel.Firmware"
!define PUBLISHER "Brisel maintainers"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "Brisel"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "Software\Brisel"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallDir"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "Software\Brisel"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallDir"

!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include WinVer.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include WinMessages.nsh

Name "Brisel ${VERSION}"
OutFile "${OUTFILE}"
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "Brisel"
VIAddVersionKey "FileDescription" "Brisel firmware downloader installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"
!ifdef SIGN
  ; The uninstaller is written by the installer: signed here, as the installer is after.
  !uninstfinalize '${SIGN} "%1"' = 0
!endif

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Run Brisel"
!define MUI_FINISHPAGE_RUN_FUNCTION RunBrisel
!insertmacro MUI_PAGE_LICENSE "${LICENSES}"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; --- Running programs -------------------------------------------------------------
; brisel.exe and brisel-cli.exe hold these mutexes while they run (one per session,
; one global). Files in use would stay behind while their entries went.
!macro DEFINE_CLOSE_RUNNING PREFIX
Function ${PREFIX}CloseRunningBrisel
  retry:
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Global\Brisel.Running") p .r0'
    ${If} $0 == 0
      System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Brisel.Running") p .r0'
    ${EndIf}
    ${If} $0 != 0
      System::Call 'kernel32::CloseHandle(p r0)'
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Brisel is running. Close every Brisel window and brisel-cli, then press Retry." /SD IDCANCEL IDRETRY retry
      SetErrorLevel 4
      Quit
    ${EndIf}
FunctionEnd
!macroend
!insertmacro DEFINE_CLOSE_RUNNING ""
!insertmacro DEFINE_CLOSE_RUNNING "un."

; --- PATH ------------------------------------------------------------------------
; The environment key of the installation's users, in $R8 (root) and $R9 (key).
!macro ENVIRONMENT_KEY
  ${If} $MultiUser.InstallMode == "AllUsers"
    StrCpy $R9 "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
  ${Else}
    StrCpy $R9 "Environment"
  ${EndIf}
!macroend

Function AddToPath
  !insertmacro ENVIRONMENT_KEY
  ${If} $MultiUser.InstallMode == "AllUsers"
    ReadRegStr $0 HKLM $R9 "Path"
  ${Else}
    ReadRegStr $0 HKCU $R9 "Path"
  ${EndIf}
  ; A value as long as a string here may have been cut when read, and a longer one
  ; cannot be written whole: either is left as it is.
  StrLen $1 $0
  StrLen $2 $INSTDIR
  IntOp $1 $1 + $2
  IntOp $1 $1 + 2
  ${If} $1 >= ${NSIS_MAX_STRLEN}
    DetailPrint "PATH is too long to change safely; add $INSTDIR to it by hand."
    Return
  ${EndIf}
  ClearErrors
  ${WordFind} ";$0;" ";$INSTDIR;" "E#" $1
  ${IfNot} ${Errors}
    Return  ; already there
  ${EndIf}
  ${If} $0 == ""
    StrCpy $0 "$INSTDIR"
  ${Else}
    StrCpy $0 "$0;$INSTDIR"
  ${EndIf}
  ${If} $MultiUser.InstallMode == "AllUsers"
    WriteRegExpandStr HKLM $R9 "Path" $0
  ${Else}
    WriteRegExpandStr HKCU $R9 "Path" $0
  ${EndIf}
  WriteRegDWORD SHCTX "Software\Brisel" "OnPath" 1
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500
FunctionEnd

Function un.RemoveFromPath
  ReadRegDWORD $0 SHCTX "Software\Brisel" "OnPath"
  ${If} $0 != 1
    Return
  ${EndIf}
  !insertmacro ENVIRONMENT_KEY
  ${If} $MultiUser.InstallMode == "AllUsers"
    ReadRegStr $0 HKLM $R9 "Path"
  ${Else}
    ReadRegStr $0 HKCU $R9 "Path"
  ${EndIf}
  StrLen $1 $0
  IntOp $1 $1 + 1
  ${If} $1 >= ${NSIS_MAX_STRLEN}
    DetailPrint "PATH is too long to change safely; remove $INSTDIR from it by hand."
    Return
  ${EndIf}
  ${un.WordReplace} ";$0;" ";$INSTDIR;" ";" "+" $0
  ; Without the separators added around it.
  StrCpy $0 $0 "" 1
  StrCpy $0 $0 -1
  ${If} $MultiUser.InstallMode == "AllUsers"
    WriteRegExpandStr HKLM $R9 "Path" $0
  ${Else}
    WriteRegExpandStr HKCU $R9 "Path" $0
  ${EndIf}
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500
FunctionEnd

; --- An earlier installation --------------------------------------------------------
; Removed first, wherever it is, so that one installation is left and its entry is
; this one's. ROOT: HKLM (for all users) or HKCU (this user).
!macro UNINSTALL_PREVIOUS ROOT MODE
  ReadRegStr $R1 ${ROOT} "Software\Brisel" "InstallDir"
  ${If} $R1 != ""
  ${AndIf} ${FileExists} "$R1\uninstall.exe"
    DetailPrint "Removing the installation in $R1"
    CopyFiles /SILENT "$R1\uninstall.exe" "$PLUGINSDIR\previous-uninstall.exe"
    ExecWait '"$PLUGINSDIR\previous-uninstall.exe" /S /${MODE} _?=$R1' $R2
    ${If} $R2 != 0
      MessageBox MB_OK|MB_ICONSTOP "The installation in $R1 could not be removed (status $R2)." /SD IDOK
      SetErrorLevel 5
      Quit
    ${EndIf}
    Delete "$R1\uninstall.exe"
    RMDir "$R1"
  ${EndIf}
!macroend

Section "-Previous installation"
  InitPluginsDir
  !insertmacro UNINSTALL_PREVIOUS HKLM AllUsers
  !insertmacro UNINSTALL_PREVIOUS HKCU CurrentUser
SectionEnd

Section "Brisel (required)" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${STAGE}\brisel.exe"
  File "${STAGE}\brisel-cli.exe"
  File "${STAGE}\libusb-1.0.dll"
  File "${STAGE}\brisel.ico"
  File "${STAGE}\LICENSES.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\Brisel"
  CreateShortCut "$SMPROGRAMS\Brisel\Brisel.lnk" "$INSTDIR\brisel.exe" "" "$INSTDIR\brisel.ico" 0
  CreateShortCut "$SMPROGRAMS\Brisel\Uninstall Brisel.lnk" "$INSTDIR\uninstall.exe" "/$MultiUser.InstallMode"
  WriteRegStr SHCTX "Software\Brisel" "InstallDir" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "Brisel"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\brisel.ico"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S /$MultiUser.InstallMode'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section /o "brisel-cli on PATH" SecPath
  Call AddToPath
SectionEnd

; Offered under "Open with"; the extension's default only where no program had it.
!macro ASSOCIATE EXT
  WriteRegStr SHCTX "Software\Classes\${EXT}\OpenWithProgids" "${PROGID}" ""
  WriteRegStr SHCTX "Software\Classes\Applications\brisel.exe\SupportedTypes" "${EXT}" ""
  ReadRegStr $1 HKCR "${EXT}" ""
  ${If} $1 == ""
    WriteRegStr SHCTX "Software\Classes\${EXT}" "" "${PROGID}"
  ${EndIf}
!macroend
!macro UNASSOCIATE EXT
  DeleteRegValue SHCTX "Software\Classes\${EXT}\OpenWithProgids" "${PROGID}"
  ReadRegStr $1 SHCTX "Software\Classes\${EXT}" ""
  ${If} $1 == "${PROGID}"
    DeleteRegValue SHCTX "Software\Classes\${EXT}" ""
  ${EndIf}
  DeleteRegKey /ifempty SHCTX "Software\Classes\${EXT}\OpenWithProgids"
  DeleteRegKey /ifempty SHCTX "Software\Classes\${EXT}"
!macroend

Section "Open .mot and .fw files with Brisel" SecAssoc
  WriteRegStr SHCTX "Software\Classes\${PROGID}" "" "Brisel firmware file"
  WriteRegStr SHCTX "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\brisel.exe,0"
  WriteRegStr SHCTX "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\brisel.exe" "%1"'
  WriteRegStr SHCTX "Software\Classes\Applications\brisel.exe\shell\open\command" "" '"$INSTDIR\brisel.exe" "%1"'
  !insertmacro ASSOCIATE .mot
  !insertmacro ASSOCIATE .fw
  WriteRegDWORD SHCTX "Software\Brisel" "Associations" 1
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

; Last: the size of what was installed.
Section "-Size"
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecMain} "The window brisel.exe, the command-line program brisel-cli.exe and the USB library."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPath} "Lets a command prompt start brisel-cli without its folder."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecAssoc} "Offers Brisel under Open with for firmware files, and opens them with it where no other program does."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  ; The programs take their file names in UTF-8, which Windows gives them from 10 1903 on.
  ${IfNot} ${AtLeastBuild} 18362
    MessageBox MB_OK|MB_ICONSTOP "Brisel needs Windows 10 version 1903 or later, or Windows 11." /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
  ; A folder given with /D stands: MULTIUSER_INIT would put back the earlier one.
  StrCpy $R5 $INSTDIR
  !insertmacro MULTIUSER_INIT
  ${If} $R5 != ""
    StrCpy $INSTDIR $R5
  ${EndIf}
  Call CloseRunningBrisel
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/AddToPath" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecPath} ${SF_SELECTED}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/NoAssociations" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecAssoc} 0
  ${EndIf}
FunctionEnd

; From the finish page: started as the user, not with the installer's rights.
Function RunBrisel
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\brisel.exe"'
FunctionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
  Call un.CloseRunningBrisel
FunctionEnd

; The user's profile (%APPDATA%\Brisel) stays: it is theirs, not the installation's.
Section "Uninstall"
  Call un.RemoveFromPath
  ReadRegDWORD $0 SHCTX "Software\Brisel" "Associations"
  ${If} $0 == 1
    !insertmacro UNASSOCIATE .mot
    !insertmacro UNASSOCIATE .fw
    DeleteRegKey SHCTX "Software\Classes\${PROGID}"
    DeleteRegKey SHCTX "Software\Classes\Applications\brisel.exe"
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
  ${EndIf}
  Delete "$SMPROGRAMS\Brisel\Brisel.lnk"
  Delete "$SMPROGRAMS\Brisel\Uninstall Brisel.lnk"
  RMDir "$SMPROGRAMS\Brisel"
  Delete "$INSTDIR\brisel.exe"
  Delete "$INSTDIR\brisel-cli.exe"
  Delete "$INSTDIR\libusb-1.0.dll"
  Delete "$INSTDIR\brisel.ico"
  Delete "$INSTDIR\LICENSES.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  DeleteRegKey SHCTX "Software\Brisel"
SectionEnd
