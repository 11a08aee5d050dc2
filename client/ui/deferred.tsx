import { lazy, type ComponentType } from "react";

export interface Deferred<P extends object> {
  /** Starts loading the component's code (once); settles when it is there. */
  load(): Promise<ComponentType<P>>;
  /** The component once its code is there. */
  loaded(): ComponentType<P> | undefined;
  /** Draws the component: at once when loaded, else suspends until it is. */
  View: ComponentType<P>;
}

// A component whose code loads on demand. Unlike a bare React.lazy it draws without suspending
// once loaded: React holds back content that replaces a fallback for a while (300 ms in React
// 19), so code loaded ahead of need must not go through a fallback at all.
export function deferred<P extends object>(importer: () => Promise<ComponentType<P>>): Deferred<P> {
  let component: ComponentType<P> | undefined;
  let pending: Promise<ComponentType<P>> | undefined;
  const load = () =>
    (pending ??= importer().then(
      (loaded) => (component = loaded),
      (error: unknown) => {
        // A later need tries again.
        pending = undefined;
        throw error;
      },
    ));
  // The code is inside the program, so a failed load means a broken build: it is logged and the
  // part stays empty rather than taking the whole page down with it.
  const Lazy = lazy<ComponentType<P>>(() =>
    load().then(
      (loaded) => ({ default: loaded }),
      (error: unknown) => {
        console.error("could not load a part of the page", error);
        const Empty: ComponentType<P> = () => null;
        return { default: Empty };
      },
    ),
  );
  function View(props: P) {
    const Loaded = component ?? Lazy;
    return <Loaded {...props} />;
  }
  return { load, loaded: () => component, View };
}
