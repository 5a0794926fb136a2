# PowerShell 7 and Pester, for the installer script's tests. The script itself
# targets Windows PowerShell 5.1; the tests run it under pwsh with the
# Windows-only functions replaced.
#   /opt/harlune-tools/pwsh/pwsh                              PowerShell 7.6.9 (.NET tool),
#                                                             also as pwsh on PATH
#   /opt/harlune-tools/nuget/pester/5.7.1/tools/Pester.psd1   Pester 5.7.1 (NuGet package)
case "$1" in
  apt)
    ;;
  post)
    harlune_tools=/opt/harlune-tools
    if [ ! -x "$harlune_tools/pwsh/pwsh" ]; then
      echo "Installing PowerShell 7.6.9 into $harlune_tools/pwsh"
      dotnet tool install --tool-path "$harlune_tools/pwsh" PowerShell --version 7.6.9 >/dev/null
    fi
    # The README's commands call it as pwsh.
    if ! command -v pwsh >/dev/null 2>&1; then
      ln -sf "$harlune_tools/pwsh/pwsh" /usr/local/bin/pwsh
    fi
    if [ ! -f "$harlune_tools/nuget/pester/5.7.1/tools/Pester.psd1" ]; then
      echo "Installing Pester 5.7.1 into $harlune_tools/nuget"
      pester_project=$(mktemp -d)
      cat >"$pester_project/pester.csproj" <<'PROJECT'
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net10.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageDownload Include="Pester" Version="[5.7.1]" /></ItemGroup>
</Project>
PROJECT
      dotnet restore "$pester_project/pester.csproj" --packages "$harlune_tools/nuget" >/dev/null
      rm -rf "$pester_project"
    fi
    ;;
esac
