// The header's update button. It holds its place first in the actions group; the
// updater behind it is not wired up yet, so it draws nothing for now.
export function UpdateControl() {
  return null;
}
