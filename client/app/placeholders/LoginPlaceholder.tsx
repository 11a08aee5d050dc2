// Placeholder for the sign-in screen until it is built.
export function LoginPlaceholder() {
  return (
    <main className="flex h-full flex-col items-center justify-center gap-2 px-10 text-center" data-screen="login">
      <h1 className="text-2xl font-semibold">Welcome back</h1>
      <p className="text-sm text-muted-foreground">Login to your account</p>
    </main>
  );
}
