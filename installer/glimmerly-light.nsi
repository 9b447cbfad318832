; Installer for Glimmerly Light on Windows x86-64, built by installer/CMakeLists.txt:
;   makensis -DVERSION=... -DBIN_DIR=... -DFILES_NSH=... -DOUT_FILE=... glimmerly-light.nsi
; Silent install: glimmerly-light-setup.exe /S  (optionally /D=C:\Other Folder, last)
; Update (the program's updater): glimmerly-light-setup.exe /S /UPDATE /D=<the installed folder>
;   replaces the installation under the running program, which waits for this
;   installer and then starts the new version itself: this installer runs
;   elevated, possibly as another account, and what it started would too.
;
; Installing over an installation replaces every program file and removes the
; files the new version no longer ships: each version leaves the list of what
; it installed in installed-files.txt, and the next one deletes those files
; first. The user's settings (%USERPROFILE%\.glimmerly-light), the Start menu
; entry as the user left it and the Run value (start at log-on, the user's own
; choice) are not touched.

; A 64-bit installer for a 64-bit program: it also runs where no 32-bit
; Windows layer is present (a wine64-only Wine, Windows on ARM's x64 emulation).
Target amd64-unicode
Unicode true
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "x64.nsh"
!include "FileFunc.nsh"
!include "TextFunc.nsh"
!include "StrFunc.nsh"
${StrStr}

!define PRODUCT "Glimmerly Light"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Glimmerly Light"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "Software\${PRODUCT}" "InstallDir"
RequestExecutionLevel admin
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "LegalCopyright" ""

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\glimmerly-light.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

; The generated lists: InstallFiles / UninstallFiles, one line per file and folder.
!include "${FILES_NSH}"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

; Deletes what the installed version listed in installed-files.txt: files,
; then their folders (lines ending in "\", deepest first, removed only when
; empty). Lines that could reach outside the installation folder are skipped.
Function RemovePreviousFiles
  ClearErrors
  FileOpen $0 "$INSTDIR\installed-files.txt" r
  IfErrors done
  next:
    ClearErrors
    FileRead $0 $1
    IfErrors close
    ${TrimNewLines} "$1" $1
    StrCmp $1 "" next
    ${StrStr} $2 $1 ".."
    StrCmp $2 "" 0 next
    ${StrStr} $2 $1 ":"
    StrCmp $2 "" 0 next
    StrCpy $2 $1 1
    StrCmp $2 "\" next
    StrCpy $2 $1 1 -1
    StrCmp $2 "\" 0 file
      StrCpy $1 $1 -1
      RMDir "$INSTDIR\$1"
      Goto next
    file:
      Delete "$INSTDIR\$1"
      Goto next
  close:
  FileClose $0
  done:
FunctionEnd

; Windows lets a program file in use be renamed but not replaced: the
; running copy (and a hook an agent runs at that moment) keeps its file, under
; another name, until it ends. The next installation removes it.
!macro MoveAside NAME
  Delete "$INSTDIR\${NAME}.replaced"
  Rename "$INSTDIR\${NAME}" "$INSTDIR\${NAME}.replaced"
!macroend

!macro RemoveMovedAside
  Delete "$INSTDIR\glimmerly-light.exe.replaced"
  Delete "$INSTDIR\resources\hooks\glimmerly-hook.exe.replaced"
!macroend

Section "Install"
  SetShellVarContext all  ; the Start menu entry is for every user, like the program folder
  StrCpy $R9 "fresh"
  IfFileExists "$INSTDIR\glimmerly-light.exe" 0 +2
    StrCpy $R9 "upgrade"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/UPDATE" $1
  StrCpy $R8 "update"
  IfErrors 0 +2
    StrCpy $R8 "install"

  !insertmacro RemoveMovedAside
  StrCmp $R8 "update" 0 end_running_copies
    ; Started by the program's updater, which waits for this installer.
    !insertmacro MoveAside "glimmerly-light.exe"
    !insertmacro MoveAside "resources\hooks\glimmerly-hook.exe"
    Goto program_free
  end_running_copies:
    ; A running copy keeps its executable locked: end it first (it keeps no
    ; state that could be lost; the settings file is written on every change).
    nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM glimmerly-light.exe'
    Pop $0
    ; The program's files stay locked until it has really ended.
    StrCpy $1 0
    wait_for_exit:
      ClearErrors
      Delete "$INSTDIR\glimmerly-light.exe"
      IfErrors 0 program_free
      IntOp $1 $1 + 1
      IntCmp $1 50 program_free
      Sleep 100
      Goto wait_for_exit
  program_free:

  Call RemovePreviousFiles
  !insertmacro InstallFiles
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; A fresh installation gets its Start menu entry; an upgrade leaves the
  ; entry as it is, or absent if the user removed it.
  StrCmp $R9 "fresh" 0 +2
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\glimmerly-light.exe"

  WriteRegStr HKLM "Software\${PRODUCT}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\glimmerly-light.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes exactly what "Install" put in place. Folders go only when empty, so
; anything a user added stays; the settings in %USERPROFILE%\.glimmerly-light
; and the agents' configuration files are never touched.
Section "Uninstall"
  SetShellVarContext all
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM glimmerly-light.exe'
  Pop $0

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  !insertmacro RemoveMovedAside
  !insertmacro UninstallFiles
  Delete "$INSTDIR\installed-files.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\${PRODUCT}"
SectionEnd
