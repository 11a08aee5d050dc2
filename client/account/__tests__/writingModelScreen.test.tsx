import { QueryClientProvider } from "@tanstack/react-query";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { http, HttpResponse } from "msw";
import { setupServer } from "msw/node";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { buildSettings } from "../../api/buildSettings";
import { createQueryClient } from "../../api/queryClient";
import { signedIn, storeSession } from "../../api/__tests__/session";
import {
  chooseWritingModel,
  listModels,
  saveModelKey,
  testModel,
  writingModel,
  type WritingModelState,
} from "../../host/writingModel";
import { formatModelSize } from "../modelText";
import { WritingModelScreen } from "../WritingModelScreen";

vi.mock("../../host/writingModel", () => ({
  writingModel: vi.fn(),
  chooseWritingModel: vi.fn(),
  listModels: vi.fn(),
  saveModelKey: vi.fn(),
  removeModelKey: vi.fn(),
  testModel: vi.fn(),
}));

const own: WritingModelState = {
  choice: { kind: "builtin", baseUrl: "", model: "" },
  keyBaseUrl: null,
  keySessionOnly: false,
  keyringAnswers: true,
  server: "own",
};

const server = setupServer();
beforeAll(() => server.listen({ onUnhandledRequest: "error" }));
beforeEach(() => {
  storeSession(signedIn);
  vi.mocked(writingModel).mockResolvedValue(own);
  server.use(http.get(`${buildSettings.apiBaseUrl}/engine`, () => HttpResponse.json({ name: "team-70b", streams: false })));
});
afterEach(() => {
  cleanup();
  server.resetHandlers();
  vi.clearAllMocks();
});
afterAll(() => server.close());

function show() {
  const router = createMemoryRouter([{ path: "/settings/model", element: <WritingModelScreen /> }], {
    initialEntries: ["/settings/model"],
  });
  render(
    <QueryClientProvider client={createQueryClient()}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
}

describe("formatModelSize", () => {
  it.each([
    [undefined, ""],
    [512, "512 B"],
    [397821319, "397.8 MB"],
    [1321098329, "1.3 GB"],
    [-1, ""],
  ])("%s bytes read %s", (bytes, shown) => expect(formatModelSize(bytes)).toBe(shown));
});

describe("the writing model screen", () => {
  it("for a server the app did not start shows its model and no controls", async () => {
    vi.mocked(writingModel).mockResolvedValue({ ...own, server: "elsewhere" });
    show();
    expect(await screen.findByText("team-70b")).toBeDefined();
    expect(screen.getByText("Chosen by your server")).toBeDefined();
    expect(screen.queryAllByRole("radio")).toHaveLength(0);
    expect(screen.queryByRole("button", { name: "Test" })).toBeNull();
  });

  it("says Ollama is not running and how to start it, then lists its models once detected", async () => {
    vi.mocked(listModels)
      .mockResolvedValueOnce({
        reachable: false,
        models: [],
        problem: "Ollama is not running at http://127.0.0.1:11434. Start it with: ollama serve",
      })
      .mockResolvedValueOnce({ reachable: true, version: "0.6.2", models: [{ name: "qwen2.5:0.5b", size: 397821319 }] });
    vi.mocked(chooseWritingModel).mockImplementation(async (choice) => ({ ...own, choice }));
    vi.mocked(testModel).mockResolvedValue({ ok: true, text: "Answered in 0.4 s by qwen2.5:0.5b" });
    const user = userEvent.setup();
    show();
    await user.click(await screen.findByRole("radio", { name: /Ollama on this computer/ }));
    expect(await screen.findByText(/Start it with: ollama serve/)).toBeDefined();
    expect(listModels).toHaveBeenLastCalledWith("ollama", "http://127.0.0.1:11434");

    await user.click(screen.getByRole("button", { name: "Detect" }));
    await user.click(await screen.findByRole("radio", { name: /qwen2\.5:0\.5b/ }));
    expect(screen.getByText("397.8 MB")).toBeDefined();
    await user.click(screen.getByRole("button", { name: "Test" }));
    expect(await screen.findByText("Answered in 0.4 s by qwen2.5:0.5b")).toBeDefined();
    await user.click(screen.getByRole("button", { name: "Use this model" }));
    await waitFor(() =>
      expect(chooseWritingModel).toHaveBeenCalledWith({
        kind: "ollama",
        baseUrl: "http://127.0.0.1:11434",
        model: "qwen2.5:0.5b",
      }),
    );
    expect(await screen.findByText("Rewrites now use qwen2.5:0.5b")).toBeDefined();
  });

  it("keeps a key for this session only where no keyring answers, and then shows only that one is kept", async () => {
    vi.mocked(writingModel).mockResolvedValue({ ...own, keyringAnswers: false });
    vi.mocked(saveModelKey).mockResolvedValue({
      ...own,
      keyringAnswers: false,
      keyBaseUrl: "https://api.openai.com/v1",
      keySessionOnly: true,
    });
    const user = userEvent.setup();
    show();
    await user.click(await screen.findByRole("radio", { name: /OpenAI-compatible service/ }));
    expect(screen.getByText(/No keyring answers on this desktop/)).toBeDefined();
    await user.type(screen.getByLabelText("API key"), "sk-secret-123");
    await user.click(screen.getByRole("button", { name: "Keep for this session" }));
    expect(saveModelKey).toHaveBeenCalledWith("sk-secret-123", "https://api.openai.com/v1", true);
    expect(await screen.findByText("Key kept for this session")).toBeDefined();
    expect(screen.getByRole("button", { name: "Replace" })).toBeDefined();
    expect(document.body.innerHTML.includes("sk-secret-123")).toBe(false);
  });
});
