import { useEffect, useState, type FormEvent, type MouseEvent } from "react";
import { Sparkles } from "lucide-react";
import { authClient } from "../api/authClient";
import { useSendMagicLink } from "../api/backendClient";
import { buildSettings } from "../api/buildSettings";
import { openUrl, showMessage } from "../host/window";
import { Button } from "../ui/Button";
import { toast } from "../ui/toastStore";
import { isValidEmail } from "./emailRule";
import { GoogleMark } from "./GoogleMark";
import { loopbackUrl, redirectAction } from "./redirect";
import { reloadPage } from "./reloadPage";
import { useLoopbackListener } from "./useLoopbackListener";

const tell = (message: string) =>
  void showMessage(message).catch((error: unknown) => console.error("cannot show the message", message, error));

// The code exchange stores the session; a fresh page then finds it and opens the composer.
async function handleRedirect(url: string): Promise<void> {
  const action = redirectAction(url);
  const auth = authClient().auth;
  if (action.kind === "code") {
    const { error } = await auth.exchangeCodeForSession(action.code);
    if (error) {
      tell(error.message);
      console.error("sign-in code refused", error);
      return;
    }
    reloadPage();
  } else if (action.kind === "tokens") {
    // A success is reported by the auth client itself, and the home gate takes over.
    await auth.setSession({ access_token: action.accessToken, refresh_token: action.refreshToken });
  }
}

export function LoginScreen() {
  const [googleBusy, setGoogleBusy] = useState(false);
  const [email, setEmail] = useState("");
  const [submitted, setSubmitted] = useState(false);
  const magicLink = useSendMagicLink();
  const port = useLoopbackListener((url) => {
    setGoogleBusy(false);
    void handleRedirect(url);
  });

  // The browser took the user away; coming back to the window without a redirect means the
  // sign-in was abandoned, and the button must not keep spinning.
  useEffect(() => {
    if (!googleBusy) return;
    let left = false;
    const onBlur = () => (left = true);
    const onFocus = () => {
      if (left) setGoogleBusy(false);
    };
    window.addEventListener("blur", onBlur);
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("blur", onBlur);
      window.removeEventListener("focus", onFocus);
    };
  }, [googleBusy]);

  const signInWithGoogle = async () => {
    if (port === null) return;
    setGoogleBusy(true);
    const { data, error } = await authClient().auth.signInWithOAuth({
      provider: "google",
      options: { scopes: "profile email", redirectTo: loopbackUrl(port), skipBrowserRedirect: true },
    });
    if (data?.url) {
      await openUrl(data.url).catch((failure: unknown) => {
        setGoogleBusy(false);
        tell(failure instanceof Error ? failure.message : String(failure));
      });
    } else {
      setGoogleBusy(false);
      tell(error?.message ?? "Could not start the sign-in");
    }
  };

  const valid = isValidEmail(email);
  const sendMagicLink = (event: FormEvent) => {
    event.preventDefault();
    setSubmitted(true);
    if (port === null || email === "" || !valid || magicLink.isPending) return;
    magicLink.mutate(
      { email, redirect_to: loopbackUrl(port) },
      {
        onSuccess: () =>
          toast({
            title: "Check your email for the login link!",
            description: "We've sent you a magic link to login with.",
            variant: "success",
          }),
      },
    );
  };

  const site = (path: string) => (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    void openUrl(`${buildSettings.siteUrl}${path}`).catch((error: unknown) => console.error("could not open", path, error));
  };
  const pageLink = "underline underline-offset-4 hover:text-foreground rounded-sm focus-visible:outline-hidden focus-visible:ring-2 focus-visible:ring-ring";

  return (
    <main className="flex h-full flex-col overflow-y-auto p-10" data-screen="login">
      {/* m-auto centres without cutting off the top when the window is too short. */}
      <div className="m-auto flex w-full flex-col gap-6 sm:w-[350px]">
        <div className="flex flex-col gap-1 text-center">
          <h1 className="text-2xl font-semibold">Welcome back</h1>
          <p className="text-sm text-muted-foreground">Login to your account</p>
        </div>
        <div className="flex flex-col">
          <Button className="w-full" loading={googleBusy} onClick={() => void signInWithGoogle()}>
            {googleBusy ? null : <GoogleMark />}
            Google
          </Button>
          <div className="my-4 flex items-center" role="separator">
            <span className="h-px flex-1 bg-muted-foreground" />
            <span className="px-4 text-sm text-muted-foreground">Or</span>
            <span className="h-px flex-1 bg-muted-foreground" />
          </div>
          <form className="flex flex-col gap-2" onSubmit={sendMagicLink} noValidate>
            <p className="font-semibold">Sign in via magic link with your email below</p>
            <input
              type="email"
              aria-label="Email"
              placeholder="Email"
              value={email}
              onChange={(event) => setEmail(event.target.value)}
              aria-invalid={submitted && !valid}
              className={
                "h-10 w-full rounded-md border border-stone-200 bg-background px-3 text-sm " +
                "placeholder:text-muted-foreground focus-visible:outline-hidden focus-visible:ring-2 " +
                "focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background dark:border-stone-800"
              }
            />
            {submitted && !valid ? <p className="text-sm text-red-500">Invalid email</p> : null}
            <Button type="submit" className="w-full" disabled={!valid} loading={magicLink.isPending}>
              {magicLink.isPending ? null : <Sparkles aria-hidden="true" className="mr-2 size-6" />}
              Send magic link
            </Button>
            {magicLink.isError ? (
              <p className="text-sm text-red-500" role="alert">
                {magicLink.error.message}
              </p>
            ) : null}
          </form>
        </div>
        <p className="text-center text-sm text-muted-foreground">
          By clicking continue, you agree to our{" "}
          <a href={`${buildSettings.siteUrl}/terms`} onClick={site("/terms")} className={pageLink}>
            Terms of Service
          </a>{" "}
          and{" "}
          <a href={`${buildSettings.siteUrl}/privacy`} onClick={site("/privacy")} className={pageLink}>
            Privacy Policy
          </a>
          .
        </p>
      </div>
    </main>
  );
}
