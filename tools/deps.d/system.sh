# System tests: a 64-bit wine prefix with a Windows x64 PowerShell 7 standing in
# for Windows PowerShell (tools/system-prefix.sh), its GUI answered with xdotool, its console launcher
# built with the x86_64 mingw compiler.
#   /opt/harlune-tools/nuget/microsoft.netcore.app.runtime.win-x64/10.0.14/
#   /opt/harlune-tools/nuget/microsoft.windowsdesktop.app.runtime.win-x64/10.0.14/
#                                     .NET win-x64 runtime packs for that PowerShell
#   /opt/harlune-tools/nuget/microsoft.netcore.app.crossgen2.linux-x64/10.0.14/
#                                     the .NET ahead-of-time compiler
#   /opt/harlune-tools/pwsh-win-precompiled/7.6.9/
#                                     that PowerShell's Windows layout with its
#                                     assemblies compiled ahead of time for x64
#                                     Windows, as a released PowerShell ships them
#                                     (the NuGet tool package carries only IL, which
#                                     each start compiles again: about 2 s of CPU
#                                     per start under wine)
# Sourced by tools/deps.sh with the phase as $1; tools/system-prefix.sh sources it
# with "post" when a pack is missing.
case $1 in
  apt)
    need_apt wine64 xdotool gcc-mingw-w64-x86-64
    ;;
  post)
    system_packs=/opt/harlune-tools/nuget
    system_runtime=10.0.14
    if [ ! -f "$system_packs/microsoft.netcore.app.runtime.win-x64/$system_runtime/.nupkg.metadata" ] ||
       [ ! -f "$system_packs/microsoft.windowsdesktop.app.runtime.win-x64/$system_runtime/.nupkg.metadata" ] ||
       [ ! -f "$system_packs/microsoft.netcore.app.crossgen2.linux-x64/$system_runtime/.nupkg.metadata" ]; then
      echo "Installing the .NET $system_runtime win-x64 runtime packs and compiler into $system_packs"
      system_project=$(mktemp -d)
      cat >"$system_project/runtime-packs.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net10.0</TargetFramework></PropertyGroup>
  <ItemGroup>
    <PackageDownload Include="Microsoft.NETCore.App.Runtime.win-x64" Version="[$system_runtime]" />
    <PackageDownload Include="Microsoft.WindowsDesktop.App.Runtime.win-x64" Version="[$system_runtime]" />
    <PackageDownload Include="Microsoft.NETCore.App.Crossgen2.linux-x64" Version="[$system_runtime]" />
  </ItemGroup>
</Project>
PROJECT
      if ! system_restore=$(dotnet restore "$system_project/runtime-packs.csproj" \
                              --packages "$system_packs" 2>&1); then
        printf '%s\n' "$system_restore" >&2
        echo "Restoring the .NET $system_runtime win-x64 runtime packs failed" >&2
        rm -rf "$system_project"
        exit 1
      fi
      rm -rf "$system_project"
    fi
    system_precompiled=/opt/harlune-tools/pwsh-win-precompiled/7.6.9
    if [ ! -f "$system_precompiled/pwsh.exe" ]; then
      echo "Compiling the Windows PowerShell 7.6.9 layout ahead of time into $system_precompiled"
      system_runtimes=$system_packs/microsoft.%s.app.runtime.win-x64/$system_runtime/runtimes/win-x64/lib/net10.0
      "$(dirname "${BASH_SOURCE[0]}")/../precompile-pwsh.sh" windows \
        "$system_packs/microsoft.netcore.app.crossgen2.linux-x64/$system_runtime/tools/crossgen2" \
        /opt/harlune-tools/pwsh/.store/powershell/7.6.9/powershell/7.6.9/tools/net10.0/any/win \
        "$system_precompiled" "$(printf "$system_runtimes" netcore)" "$(printf "$system_runtimes" windowsdesktop)"
    fi
    ;;
esac
