import { useState } from "react";
import { CircleAlert } from "lucide-react";
import { useNavigate } from "react-router";
import { authClient } from "../api/authClient";
import { useReportIssue } from "../api/backendClient";
import { buildSettings } from "../api/buildSettings";
import { useStoredSession } from "../api/storedSession";
import { openUrl } from "../host/window";
import { useSettings } from "../storedSettings/settingsStore";
import { BackHeader } from "../ui/BackHeader";
import { Button } from "../ui/Button";
import { HistoryTotals } from "./HistoryTotals";
import { InstantActionsField } from "./InstantActionsField";
import { PlanCard } from "./PlanCard";
import { ProfileRow } from "./ProfileRow";
import { ReportIssueDialog } from "./ReportIssueDialog";
import { ShortcutField } from "./ShortcutField";
import { StartAtLoginField } from "./StartAtLoginField";
import { WritingModelRow } from "./WritingModelRow";

// Opening a page is the system's job; a refusal leaves nothing for the user to act on.
const open = (url: string) => () =>
  void openUrl(url).catch((error: unknown) => console.error("could not open", url, error));

export function SettingsScreen() {
  const session = useStoredSession();
  const navigate = useNavigate();
  const [dialogOpen, setDialogOpen] = useState(false);
  const [reportText, setReportText] = useState("");
  const [loggingOut, setLoggingOut] = useState(false);
  const report = useReportIssue();

  const logOut = async () => {
    setLoggingOut(true);
    // Whatever the service answers, the app goes back to its first-start state.
    await authClient()
      .auth.signOut()
      .catch(() => undefined);
    navigate("/");
    useSettings.getState().clearStore();
  };

  const site = buildSettings.siteUrl;
  return (
    <div className="h-full overflow-y-auto" data-screen="settings">
      <div className="flex min-h-full flex-col gap-6 p-6">
        <BackHeader to="/" title="Settings" />

        <main className="flex flex-col gap-6">
          <ProfileRow session={session} onLogOut={() => void logOut()} loggingOut={loggingOut} />
          <HistoryTotals />
          <PlanCard onChangePlan={open(`${site}/settings`)} />
          <ShortcutField />
          <InstantActionsField />
          <StartAtLoginField />
          <WritingModelRow />
          <div className="flex flex-col gap-4">
            <Button variant="outline" onClick={() => setDialogOpen(true)}>
              <CircleAlert aria-hidden="true" className="mr-2 size-4" />
              Report an Issue
            </Button>
            <Button variant="link" onClick={open(`mailto:${buildSettings.supportEmail}`)}>
              Contact Support
            </Button>
          </div>
        </main>

        <footer className="mt-auto flex justify-between pt-4">
          <Button variant="link" className="h-auto p-0" onClick={open(`${site}/terms`)}>
            Terms of Service
          </Button>
          <Button variant="link" className="h-auto p-0" onClick={open(`${site}/privacy`)}>
            Privacy Policy
          </Button>
        </footer>

        <ReportIssueDialog
          open={dialogOpen}
          onOpenChange={setDialogOpen}
          text={reportText}
          onTextChange={setReportText}
          reporting={report.isPending}
          onReport={() => report.mutate(reportText, { onSuccess: () => setDialogOpen(false) })}
        />
      </div>
    </div>
  );
}
