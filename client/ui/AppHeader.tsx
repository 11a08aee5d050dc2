import { Link } from "react-router";
import { useStoredSession } from "../api/storedSession";
import { Avatar } from "./Avatar";

export function AppHeader() {
  const session = useStoredSession();
  return (
    <header className="flex items-center gap-2 px-4 py-3">
      <img src="/logo.png" alt="Quorvel" className="size-6" />
      <span className="text-lg font-bold">Quorvel</span>
      <Link
        to="/settings"
        aria-label="Settings"
        className="ml-auto rounded-full focus-visible:outline-hidden focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background"
      >
        <Avatar src={session?.user?.user_metadata?.avatar_url} />
      </Link>
    </header>
  );
}
