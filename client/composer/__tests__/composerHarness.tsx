import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { http, HttpResponse } from "msw";
import { setupServer } from "msw/node";
import { MemoryRouter } from "react-router";
import type { GenerateResponse, UsageInfo } from "../../api/backendClient";
import { buildSettings } from "../../api/buildSettings";
import { createQueryClient } from "../../api/queryClient";
import { ComposerScreen } from "../ComposerScreen";

// The composer against MSW, answering each rewrite at once with `answer`. Files that use it mock
// the host's store, clipboard, window and shortcuts themselves (mocks are per file).
export function composerServer(answer: () => GenerateResponse) {
  const api = buildSettings.apiBaseUrl;
  const usage: UsageInfo = { used_messages: 3, message_limit: 50, char_limit: 1000, subscription_name: "Free" };
  const bodies: Record<string, unknown>[] = [];
  const server = setupServer(
    http.get(`${api}/account/usage`, () => HttpResponse.json(usage)),
    http.post(`${api}/generate`, async ({ request }) => {
      bodies.push((await request.json()) as Record<string, unknown>);
      return HttpResponse.json(answer());
    }),
  );
  return { server, bodies };
}

export function showComposer() {
  const user = userEvent.setup();
  render(
    <QueryClientProvider client={createQueryClient()}>
      <MemoryRouter>
        <ComposerScreen />
      </MemoryRouter>
    </QueryClientProvider>,
  );
  return user;
}

export const answerFor = (generatedText: string, words: GenerateResponse["analysis"]["words"] = []): GenerateResponse => ({
  analysis: { generatedText, words, userStyle: "Brief" },
});

export const picker = () => screen.findByRole("button", { name: "Writing style", expanded: false });
