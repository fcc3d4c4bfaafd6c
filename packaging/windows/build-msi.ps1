<#
.SYNOPSIS
  Builds the per-user installer Talmira_<version>_x64.msi from a native Windows build.

.DESCRIPTION
  Run after `cmake --build --preset windows-msvc`, from a Developer PowerShell for VS 2022
  (for the C++ runtime's location), with WiX Toolset 3 installed. It stages talmira.exe with
  everything it needs (windeployqt, the C++ runtime), writes the fragment that lists the
  staged files (deployed_files.cmake) and compiles talmira.wxs with candle and light.

.EXAMPLE
  packaging\windows\build-msi.ps1
  packaging\windows\build-msi.ps1 -BuildDir build\windows-msvc -OutDir dist
#>
param(
  # The build folder of the windows-msvc preset.
  [string]$BuildDir = (Join-Path $PSScriptRoot '..\..\build\windows-msvc'),
  [string]$Config = 'Release',
  # Where the .msi goes; the build folder's packaging\ by default.
  [string]$OutDir = '',
  # WiX Toolset 3's bin folder; its installer sets WIX to the toolset's folder.
  [string]$WixBin = $(if ($env:WIX) { Join-Path $env:WIX 'bin' } else { '' }),
  # windeployqt of the Qt the app was built with; vcpkg's by default.
  [string]$WinDeployQt = ''
)
$ErrorActionPreference = 'Stop'
Set-StrictMode -Version Latest

function Invoke-Tool([string]$Tool, [string[]]$Arguments) {
  & $Tool @Arguments
  if ($LASTEXITCODE -ne 0) { throw "$Tool failed with exit code $LASTEXITCODE" }
}

$root = (Resolve-Path (Join-Path $PSScriptRoot '..\..')).Path
$BuildDir = (Resolve-Path $BuildDir).Path
if (-not $OutDir) { $OutDir = Join-Path $BuildDir 'packaging' }
$work = Join-Path $BuildDir 'packaging\msi'
$staging = Join-Path $work 'staging'

# The version the build was configured with, so the package and talmira.exe agree.
$cache = Get-Content (Join-Path $BuildDir 'CMakeCache.txt')
$versionLine = $cache | Where-Object { $_ -match '^CMAKE_PROJECT_VERSION:STATIC=(\d+\.\d+\.\d+)$' } | Select-Object -First 1
if (-not $versionLine) { throw "no project version in $BuildDir\CMakeCache.txt: configure with the windows-msvc preset first" }
$version = ($versionLine -split '=')[1]

$exe = @((Join-Path $BuildDir "src\app\$Config\talmira.exe"), (Join-Path $BuildDir 'src\app\talmira.exe')) |
  Where-Object { Test-Path $_ } | Select-Object -First 1
if (-not $exe) { throw "talmira.exe ($Config) not found under $BuildDir\src\app: build it first" }

if (-not $WinDeployQt) {
  $WinDeployQt = Join-Path $BuildDir 'vcpkg_installed\x64-windows\tools\Qt6\bin\windeployqt.exe'
}
if (-not (Test-Path $WinDeployQt)) { throw "windeployqt not found at $WinDeployQt (pass -WinDeployQt)" }
if (-not $WixBin -or -not (Test-Path (Join-Path $WixBin 'candle.exe'))) {
  throw 'WiX Toolset 3 not found: install it, or pass -WixBin <its bin folder>'
}

# The staging folder: talmira.exe and talmira-window.exe, the libraries vcpkg copied beside
# them at build time, what windeployqt adds (Qt's libraries, plugins, QtWebEngineProcess.exe and its resources, Qt's
# Russian translations) and the C++ runtime, installed beside the program so that no
# redistributable with administrator rights is needed.
if (Test-Path $work) { Remove-Item -Recurse -Force $work }
New-Item -ItemType Directory -Force $staging, $OutDir | Out-Null
Copy-Item $exe $staging
Copy-Item (Join-Path (Split-Path $exe) '*.dll') $staging
# The command-line program, for Task Scheduler and scripts; it needs none of Qt.
$cli = @((Join-Path $BuildDir "src\cli\$Config\talmira-cli.exe"), (Join-Path $BuildDir 'src\cli\talmira-cli.exe')) |
  Where-Object { Test-Path $_ } | Select-Object -First 1
if (-not $cli) { throw "talmira-cli.exe ($Config) not found under $BuildDir\src\cli: build it first" }
Copy-Item $cli $staging
# The window process, beside talmira.exe, which starts it while the window is open: the only
# one of the programs that needs the web engine.
$window = Join-Path (Split-Path $exe) 'talmira-window.exe'
if (-not (Test-Path $window)) { throw "talmira-window.exe not found beside $exe: build it first" }
Copy-Item $window $staging
Invoke-Tool $WinDeployQt @('--release', '--no-compiler-runtime', '--translations', 'ru',
  '--dir', $staging, (Join-Path $staging 'talmira.exe'), (Join-Path $staging 'talmira-window.exe'))
# The package must hold the SVG icon engine; windeployqt brings it, with Qt Svg, only when
# qtsvg is installed.
if (-not (Test-Path (Join-Path $staging 'iconengines\qsvgicon.dll'))) {
  throw 'windeployqt did not deploy the SVG icon engine (iconengines\qsvgicon.dll): is qtsvg installed (vcpkg.json)?'
}

$redist = $env:VCToolsRedistDir
if (-not $redist) {
  $vswhere = Join-Path ${env:ProgramFiles(x86)} 'Microsoft Visual Studio\Installer\vswhere.exe'
  $vs = & $vswhere -latest -products * -requires Microsoft.VisualStudio.Component.VC.Tools.x86.x64 -property installationPath
  $redist = Get-ChildItem (Join-Path $vs 'VC\Redist\MSVC') -Directory |
    Where-Object { $_.Name -match '^\d' } | Sort-Object { [version]$_.Name } | Select-Object -Last 1 -ExpandProperty FullName
}
$crt = Get-ChildItem (Join-Path $redist 'x64') -Directory -Filter 'Microsoft.VC*.CRT' | Select-Object -First 1
if (-not $crt) { throw "the C++ runtime (x64\Microsoft.VC*.CRT) not found under $redist" }
Copy-Item (Join-Path $crt.FullName '*.dll') $staging

# The list of staged files, and the package.
$fragment = Join-Path $work 'deployed.wxs'
Invoke-Tool cmake @('-D', "STAGING_DIR=$staging", '-D', "OUTPUT=$fragment", '-D', 'EXCLUDE=talmira.exe',
  '-P', (Join-Path $PSScriptRoot 'deployed_files.cmake'))
Invoke-Tool (Join-Path $WixBin 'candle.exe') @('-nologo', '-arch', 'x64', "-dVersion=$version",
  "-dSourceDir=$staging", "-dIconFile=$(Join-Path $root 'icons\icon.ico')", '-out', "$work\",
  (Join-Path $PSScriptRoot 'talmira.wxs'), $fragment)
$msi = Join-Path $OutDir "Talmira_${version}_x64.msi"
Invoke-Tool (Join-Path $WixBin 'light.exe') @('-nologo', '-spdb', '-out', $msi,
  (Join-Path $work 'talmira.wixobj'), (Join-Path $work 'deployed.wixobj'))
Write-Host "built $msi"
