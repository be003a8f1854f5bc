; The Windows installer of Mirvane. Made by packaging/windows/make-installer, which runs
; makensis in a folder holding this script, Mirvane.ico, files.nsh and uninstall-files.nsh
; (the program's files, listed for installing and for removing) and defines VERSION and OUTFILE.
;
; Installs for the current user, without administrator rights, into
; %LOCALAPPDATA%\Programs\Mirvane: the program, a Start-menu shortcut, the entry in the list of
; installed programs and, when chosen, the start at login (the same Run value the program's own
; setting writes). Installing over an installed copy upgrades it in place. The uninstaller
; removes all of that and keeps the user's table and settings in %APPDATA%\Mirvane.
;
; Silent: "Mirvane-<version>-Setup.exe /S [/StartAtLogin=yes|no] [/D=<folder>]"; without
; /StartAtLogin the start at login stays as it was. "Uninstall.exe /S" removes silently.

; A 64-bit installer for the 64-bit program (and for 64-bit-only Wine prefixes).
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include MUI2.nsh
!include LogicLib.nsh
!include Sections.nsh
!include FileFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Mirvane"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "Mirvane"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Mirvane"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Mirvane ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Mirvane"
VIAddVersionKey "CompanyName" "Mirvane"
VIAddVersionKey "FileDescription" "Mirvane ${VERSION} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Mirvane"

!define MUI_ICON "Mirvane.ico"
!define MUI_UNICON "Mirvane.ico"
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\Mirvane.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Mirvane"

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

;----------------------------------------------------------------------------------------------
Section "Mirvane" SectionProgram
    SectionIn RO
    SetOutPath "$INSTDIR"
    !include "files.nsh"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    CreateShortcut "$SMPROGRAMS\Mirvane.lnk" "$INSTDIR\Mirvane.exe" "" "$INSTDIR\Mirvane.exe" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Mirvane"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Mirvane"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Mirvane.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

    ; The next section writes it again when start at login stays chosen.
    DeleteRegValue HKCU "${RUN_KEY}" "Mirvane"
SectionEnd

Section /o "Start Mirvane when I log in" SectionStartAtLogin
    WriteRegStr HKCU "${RUN_KEY}" "Mirvane" '"$INSTDIR\Mirvane.exe" --hidden'
SectionEnd

Function .onInit
    ; The choice is remembered where it takes effect: the Run value.
    ClearErrors
    ReadRegStr $0 HKCU "${RUN_KEY}" "Mirvane"
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${SectionStartAtLogin}
    ${EndIf}

    ${GetParameters} $1
    ClearErrors
    ${GetOptions} $1 "/StartAtLogin=" $2
    ${IfNot} ${Errors}
        ${If} $2 == "yes"
            !insertmacro SelectSection ${SectionStartAtLogin}
        ${ElseIf} $2 == "no"
            !insertmacro UnselectSection ${SectionStartAtLogin}
        ${EndIf}
    ${EndIf}
FunctionEnd

;----------------------------------------------------------------------------------------------
Section "Uninstall"
    !include "uninstall-files.nsh"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"

    Delete "$SMPROGRAMS\Mirvane.lnk"
    DeleteRegValue HKCU "${RUN_KEY}" "Mirvane"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
