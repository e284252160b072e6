; The Windows installer: zelvo.exe for the current user (no administrator
; rights, and a folder self-update can write), a Start menu entry and an
; uninstaller that also removes the start-with-Windows value.
;   makensis -DVERSION=x.y.z -DBUILD=path\to\build\src -DICON=path\to\zelvo.ico -DOUT=setup.exe zelvo.nsi
; BUILD holds zelvo.exe, the PDF and OCR modules and their data (poppler\,
; tessdata\), which the modules find beside themselves.
Target amd64-unicode  ; zelvo is 64-bit only, and so is the installer
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define PRODUCT "Brenlow智能办公助手"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\zelvo"

Name "${PRODUCT}"
OutFile "${OUT}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\zelvo"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "zelvo"
  SetOutPath "$INSTDIR"
  File "${BUILD}\zelvo.exe"
  File "${BUILD}\libzelvo_pdf.dll"
  File "${BUILD}\libzelvo_ocr.dll"
  File /r "${BUILD}\poppler"
  File /r "${BUILD}\tessdata"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\zelvo.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zelvo.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; What the user made (zelvo.json, 我的日志, 财务数据, picoclaw) stays.
Section "Uninstall"
  Delete "$INSTDIR\zelvo.exe"
  Delete "$INSTDIR\libzelvo_pdf.dll"
  Delete "$INSTDIR\libzelvo_ocr.dll"
  RMDir /r "$INSTDIR\poppler"
  RMDir /r "$INSTDIR\tessdata"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  RMDir "$INSTDIR"
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "zelvo"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
