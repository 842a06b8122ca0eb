// User-visible names of operating-system facilities: the Windows build names the Windows ones,
// the Linux build the Linux ones that stand in for them. Nothing else in a text changes.
import { platform } from '../host/shell';

function onWindows(): boolean {
  return platform() === 'windows';
}

export function osName(): string {
  return onWindows() ? 'Windows' : 'Linux';
}

export function credentialStoreName(): string {
  return onWindows() ? 'Windows 凭据管理器' : 'Secret Service';
}

export function packageManagerName(): string {
  return onWindows() ? 'winget' : 'apt';
}
