import { useEffect, useRef, useState } from "react";
import { startLoopbackListener, subscribeLoopbackUrl } from "../host/loopback";

/**
 * Keeps a one-shot sign-in listener running while the screen is shown and hands each redirect
 * to `onRedirect`. Every redirect first starts the next listener, so another attempt can come
 * back. The port is null until the host has answered (or when it could not start one).
 */
export function useLoopbackListener(onRedirect: (url: string) => void): number | null {
  const [port, setPort] = useState<number | null>(null);
  const onRedirectRef = useRef(onRedirect);

  useEffect(() => {
    onRedirectRef.current = onRedirect;
  }, [onRedirect]);

  useEffect(() => {
    let shown = true;
    const start = () =>
      startLoopbackListener().then(
        (started) => {
          if (shown) setPort(started);
        },
        (error: unknown) => console.error("cannot start the sign-in listener", error),
      );
    const unsubscribe = subscribeLoopbackUrl((url) => {
      setPort(null);
      void start();
      onRedirectRef.current(url);
    });
    void start();
    return () => {
      shown = false;
      unsubscribe();
    };
  }, []);

  useEffect(() => console.log("Refresh", port), [port]);

  return port;
}
