import { useState } from "react";
import { UserRound } from "lucide-react";
import { Link } from "react-router";
import { useStoredSession } from "../api/storedSession";

// The avatar keeps the person icon until the picture has loaded, and for good when it fails.
function Avatar({ src }: { src: string | undefined }) {
  const [loadedSrc, setLoadedSrc] = useState<string | null>(null);
  const [failedSrc, setFailedSrc] = useState<string | null>(null);
  const showPicture = src !== undefined && src !== "" && loadedSrc === src && failedSrc !== src;
  return (
    <span className="relative flex size-8 shrink-0 overflow-hidden rounded-full">
      {src && failedSrc !== src ? (
        <img
          src={src}
          alt=""
          className={showPicture ? "size-full object-cover" : "hidden"}
          onLoad={() => setLoadedSrc(src)}
          onError={() => setFailedSrc(src)}
        />
      ) : null}
      {showPicture ? null : (
        <span className="flex size-full items-center justify-center bg-stone-800 text-stone-50" data-testid="avatar-fallback">
          <UserRound className="size-4" aria-hidden="true" />
        </span>
      )}
    </span>
  );
}

export function AppHeader() {
  const session = useStoredSession();
  return (
    <header className="flex items-center gap-2 px-4 py-3">
      <img src="/logo.png" alt="Quorvel" className="size-6" />
      <span className="text-lg font-bold">Quorvel</span>
      <Link to="/settings" className="ml-auto rounded-full" aria-label="Settings">
        <Avatar src={session?.user?.user_metadata?.avatar_url} />
      </Link>
    </header>
  );
}
