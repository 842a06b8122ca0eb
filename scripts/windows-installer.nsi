; The Windows installer: per user, no administrator rights, into %LOCALAPPDATA%\Programs\Quvera.
; Built by the Windows build (makensis -DVERSION=... -DPROGRAM_DIR=... -DOUTFILE=... [-DSIGN=script]).
;
; Layout: quvera.exe and WebView2Loader.dll side by side, uninstall.exe with them. The updater
; replaces quvera.exe in place (the running one moves aside as quvera.exe.old, which the next
; start removes), so the installer upgrades the same way and the uninstaller removes all three.
;
; Silent use: "quvera-setup.exe /S" installs; "uninstall.exe /S" removes the program and keeps
; the user's data; "uninstall.exe /S /REMOVEDATA" removes the data, credentials included, as well.
; The autostart entry goes in either case.

Unicode true
; Signed when a certificate is configured; the script leaves the files unsigned otherwise.
!ifdef SIGN
  !finalize '"${SIGN}" "%1"' = 0
  !uninstfinalize '"${SIGN}" "%1"' = 0
!endif
Target amd64-unicode
; zlib: lzma saves a few megabytes and costs minutes of every build.
SetCompressor zlib
RequestExecutionLevel user
ManifestDPIAware true

!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define APP_ID "com.quvera.desktop"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"

Name "Quvera"
Caption "Quvera ${VERSION} 安装"
UninstallCaption "卸载 Quvera"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quvera"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Quvera ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow
Icon "${ICON}"
UninstallIcon "${ICON}"

LoadLanguageFile "${NSISDIR}\Contrib\Language files\SimpChinese.nlf"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "Quvera"
VIAddVersionKey /LANG=2052 "FileDescription" "Quvera 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "Quvera"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Quvera"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  ; A running Quvera keeps its file open: it moves aside, as the updater does it.
  Delete "$INSTDIR\quvera.exe.old"
  Delete "$INSTDIR\quvera.exe.new"
  ${If} ${FileExists} "$INSTDIR\quvera.exe"
    Rename "$INSTDIR\quvera.exe" "$INSTDIR\quvera.exe.old"
  ${EndIf}
  File "${PROGRAM_DIR}\quvera.exe"
  File "${PROGRAM_DIR}\WebView2Loader.dll"
  Delete "$INSTDIR\quvera.exe.old"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Quvera.lnk" "$INSTDIR\quvera.exe" "" "$INSTDIR\quvera.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Quvera"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Quvera"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quvera.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ; No start with the session once the program is gone, whether the data stays or not.
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "Quvera"

  ; The user's data (settings, memory, run logs, the Page's storage, the keys in Credential
  ; Manager) stays unless asked for.
  StrCpy $R2 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVEDATA" $R1
  ${If} ${Errors}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "是否同时删除 Quvera 的用户数据（设置、记忆、运行记录和页面存储）？$\n选择“否”将保留这些数据，重新安装后可继续使用。" \
      /SD IDNO IDNO keep_data
  ${EndIf}
  StrCpy $R2 1
  keep_data:
  ; The program knows where it keeps its credentials: it removes them while it is still here.
  ${If} $R2 == 1
  ${AndIf} ${FileExists} "$INSTDIR\quvera.exe"
    ExecWait '"$INSTDIR\quvera.exe" --remove-credentials'
  ${EndIf}

  Delete "$SMPROGRAMS\Quvera.lnk"
  Delete "$INSTDIR\quvera.exe"
  Delete "$INSTDIR\quvera.exe.old"
  Delete "$INSTDIR\quvera.exe.new"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ${If} $R2 == 1
    RMDir /r "$APPDATA\${APP_ID}"
    RMDir /r "$LOCALAPPDATA\${APP_ID}"
  ${EndIf}
SectionEnd
