import { LogOut } from "lucide-react";
import type { AuthSession } from "../api/storedSession";
import { Avatar } from "../ui/Avatar";
import { Button } from "../ui/Button";

export interface ProfileRowProps {
  session: AuthSession | null;
  onLogOut: () => void;
  loggingOut: boolean;
}

export function ProfileRow({ session, onLogOut, loggingOut }: ProfileRowProps) {
  const name = session?.user?.user_metadata?.full_name;
  const email = session?.user?.email;
  return (
    <div className="flex items-center justify-between gap-2">
      <div className="flex min-w-0 items-center gap-4">
        <Avatar src={session?.user?.user_metadata?.avatar_url} className="size-10" fallbackClassName="bg-stone-700" />
        <div className="flex min-w-0 flex-col">
          {name ? (
            <span className="truncate font-semibold" data-testid="profile-name">
              {name}
            </span>
          ) : null}
          {email ? (
            <span className="truncate text-sm text-muted-foreground" data-testid="profile-email">
              {email}
            </span>
          ) : null}
        </div>
      </div>
      <Button variant="ghost" size="sm" className="text-muted-foreground" onClick={onLogOut} disabled={loggingOut}>
        <LogOut aria-hidden="true" className="mr-2 size-4" />
        Log out
      </Button>
    </div>
  );
}
