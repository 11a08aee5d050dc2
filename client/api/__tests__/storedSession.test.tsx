import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { sessionStorageKey, storedSession, useStoredSession } from "../storedSession";
import { signedIn, storeSession } from "./session";

function Email() {
  const session = useStoredSession();
  return <p>{session?.user?.email ?? "none"}</p>;
}

// What another document of the same origin does: change the entry, then the window is told.
function changeFromAnotherWindow(session: typeof signedIn | null) {
  storeSession(session);
  act(() => {
    window.dispatchEvent(new StorageEvent("storage", { key: sessionStorageKey }));
  });
}

afterEach(() => window.localStorage.clear());

describe("storedSession", () => {
  it("gives none when nothing is stored", () => {
    expect(storedSession()).toBeNull();
  });

  it("gives the stored record parsed", () => {
    storeSession(signedIn);
    expect(storedSession()).toEqual(signedIn);
  });

  it("follows sign-ins and sign-outs made in another window", () => {
    render(<Email />);
    expect(screen.getByText("none")).toBeInTheDocument();

    changeFromAnotherWindow(signedIn);
    expect(screen.getByText("ada@quorvel.test")).toBeInTheDocument();

    changeFromAnotherWindow(null);
    expect(screen.getByText("none")).toBeInTheDocument();
  });
});
