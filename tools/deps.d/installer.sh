# PowerShell 7 and Pester, for the installer script's tests. The script itself
# targets Windows PowerShell 5.1; the tests run it under pwsh with the
# Windows-only functions replaced.
#   /opt/harlune-tools/pwsh/pwsh                              PowerShell 7.6.9 (.NET tool),
#                                                             also as pwsh on PATH
#   /opt/harlune-tools/nuget/pester/5.7.1/tools/Pester.psd1   Pester 5.7.1 (NuGet package)
#   /opt/harlune-tools/pwsh-precompiled/pwsh                  the same PowerShell with its
#                                                             assemblies compiled ahead of time
#                                                             (tools/precompile-pwsh.sh), which
#                                                             the tests run: a third of the CPU
#                                                             time of a Pester run goes otherwise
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
    installer_crossgen=$harlune_tools/nuget/microsoft.netcore.app.crossgen2.linux-x64/10.0.14
    if [ ! -f "$harlune_tools/nuget/pester/5.7.1/tools/Pester.psd1" ] ||
       [ ! -f "$installer_crossgen/.nupkg.metadata" ]; then
      echo "Installing Pester 5.7.1 and the .NET ahead-of-time compiler into $harlune_tools/nuget"
      pester_project=$(mktemp -d)
      cat >"$pester_project/pester.csproj" <<'PROJECT'
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net10.0</TargetFramework></PropertyGroup>
  <ItemGroup>
    <PackageDownload Include="Pester" Version="[5.7.1]" />
    <PackageDownload Include="Microsoft.NETCore.App.Crossgen2.linux-x64" Version="[10.0.14]" />
  </ItemGroup>
</Project>
PROJECT
      dotnet restore "$pester_project/pester.csproj" --packages "$harlune_tools/nuget" >/dev/null
      rm -rf "$pester_project"
    fi
    # Compiled against the .NET runtime that runs it; made again when that changes.
    installer_runtime=$(dotnet --list-runtimes | sed -n 's/^Microsoft\.NETCore\.App \(10\.[0-9.]*\) \[\(.*\)\]$/\2\/\1/p' | tail -n 1)
    [ -n "$installer_runtime" ] || { echo "no .NET 10 runtime (Microsoft.NETCore.App 10.x) for PowerShell" >&2; exit 1; }
    installer_precompiled=$harlune_tools/pwsh-precompiled/7.6.9-$(basename "$installer_runtime")
    if [ ! -f "$installer_precompiled/pwsh.dll" ]; then
      echo "Compiling PowerShell 7.6.9 ahead of time into $installer_precompiled"
      "$(dirname "${BASH_SOURCE[0]}")/../precompile-pwsh.sh" linux "$installer_crossgen/tools/crossgen2" \
        "$harlune_tools/pwsh/.store/powershell/7.6.9/powershell/7.6.9/tools/net10.0/any/unix" \
        "$installer_precompiled" "$installer_runtime"
    fi
    if ! grep -qF "$installer_precompiled/pwsh.dll" "$harlune_tools/pwsh-precompiled/pwsh" 2>/dev/null; then
      printf '#!/bin/sh\nexec dotnet "%s" "$@"\n' "$installer_precompiled/pwsh.dll" >"$harlune_tools/pwsh-precompiled/pwsh.new"
      chmod +x "$harlune_tools/pwsh-precompiled/pwsh.new"
      mv "$harlune_tools/pwsh-precompiled/pwsh.new" "$harlune_tools/pwsh-precompiled/pwsh"
    fi
    ;;
esac
