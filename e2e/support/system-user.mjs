// Servers that refuse to run as root (sway, PostgreSQL) run as a system user of their own when the
// tests run as root, as CI does; the user is made on first use. Null when not root.
import { execFileSync } from "node:child_process";

export function systemAccount(name) {
  if (process.getuid() !== 0) return null;
  const id = (flag) => Number(execFileSync("id", [flag, name]).toString().trim());
  try {
    return { uid: id("-u"), gid: id("-g") };
  } catch {
    try {
      execFileSync("useradd", ["--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin", name], {
        stdio: "ignore",
      });
    } catch {
      // Made meanwhile by another test program.
    }
    return { uid: id("-u"), gid: id("-g") };
  }
}
