# System tests: a 64-bit wine prefix with a Windows x64 PowerShell 7 standing in
# for Windows PowerShell (tools/system-prefix.sh), its GUI answered with xdotool, its console launcher
# built with the x86_64 mingw compiler.
#   /opt/harlune-tools/nuget/microsoft.netcore.app.runtime.win-x64/10.0.14/
#   /opt/harlune-tools/nuget/microsoft.windowsdesktop.app.runtime.win-x64/10.0.14/
#                                     .NET win-x64 runtime packs for that PowerShell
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
       [ ! -f "$system_packs/microsoft.windowsdesktop.app.runtime.win-x64/$system_runtime/.nupkg.metadata" ]; then
      echo "Installing the .NET $system_runtime win-x64 runtime packs into $system_packs"
      system_project=$(mktemp -d)
      cat >"$system_project/runtime-packs.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net10.0</TargetFramework></PropertyGroup>
  <ItemGroup>
    <PackageDownload Include="Microsoft.NETCore.App.Runtime.win-x64" Version="[$system_runtime]" />
    <PackageDownload Include="Microsoft.WindowsDesktop.App.Runtime.win-x64" Version="[$system_runtime]" />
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
    ;;
esac
