import { queryOptions, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { toast } from "../ui/toastStore";
import { authHeaders, requestJson } from "./apiRequest";
import { fetchDataRows } from "./authClient";
import { buildSettings } from "./buildSettings";
import { generateFailureText, readRewriteStream, type RewriteStreamHandlers } from "./rewriteStream";

// A style of the user's own; the request's `style` is the built-in style it is based on, so a
// backend that does not know the member still rewrites in that.
export interface CustomStyle {
  name: string;
  instructions: string;
}

export interface GenerateRequest {
  message: string;
  style: string;
  fact_check: boolean;
  // Left out of the body when empty or absent.
  additional_context?: string;
  not_helpful_context?: string;
  previous_response?: string;
  custom_style?: CustomStyle;
}

export interface WordImprovement {
  previousWord: string;
  improvement: string;
}

export interface GenerateAnalysis {
  generatedText: string;
  words: WordImprovement[];
  userStyle: string;
}

// The backend may send more members; they are kept as they came, since the composer stores
// the whole answer.
export interface GenerateResponse {
  analysis: GenerateAnalysis;
}

export interface UsageInfo {
  used_messages: number;
  message_limit: number;
  char_limit: number;
  subscription_name: string;
}

// The columns of the history table the totals read.
interface HistoryRow {
  id: number;
  tokens_used: number | null;
}

export interface AnalyticsTotals {
  totalMessages: number;
  totalTokensUsed: number;
}

// Which model the server rewrites with, as a team's server tells its users.
export interface EngineInfo {
  name: string;
  streams: boolean;
}

export interface MagicLinkRequest {
  email: string;
  redirect_to: string;
}

export const usageQueryKey = ["subscription"] as const;
export const analyticsQueryKey = ["analytics"] as const;

// The backend reads the keys in this order, and an empty optional key would count as given.
export function generateBody(request: GenerateRequest): string {
  const body: Record<string, string | boolean | CustomStyle> = {
    message: request.message,
    style: request.style,
    fact_check: request.fact_check,
  };
  if (request.additional_context) body.additional_context = request.additional_context;
  if (request.not_helpful_context) body.not_helpful_context = request.not_helpful_context;
  if (request.previous_response) body.previous_response = request.previous_response;
  if (request.custom_style)
    body.custom_style = { name: request.custom_style.name, instructions: request.custom_style.instructions };
  return JSON.stringify(body);
}

export async function generate(request: GenerateRequest): Promise<GenerateResponse> {
  const headers = await authHeaders();
  return requestJson<GenerateResponse>(
    "/generate",
    { method: "POST", headers: { "Content-Type": "application/json", ...headers }, body: generateBody(request) },
    "Failed to generate response",
  );
}

export interface StreamOptions extends RewriteStreamHandlers {
  /** Aborting it stops the rewrite: the backend closes the model's request and counts nothing. */
  signal: AbortSignal;
}

// The same request, answered as events: the rewrite's text as it is written, then the whole
// answer. A backend that answers with plain JSON still gives the answer, in one go.
export async function generateStream(request: GenerateRequest, options: StreamOptions): Promise<GenerateResponse> {
  const headers = await authHeaders();
  const response = await fetch(`${buildSettings.apiBaseUrl}/generate`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Accept: "text/event-stream", ...headers },
    body: generateBody(request),
    signal: options.signal,
  });
  if (!response.ok) throw new Error(generateFailureText);
  if (!response.body || !response.headers.get("Content-Type")?.startsWith("text/event-stream"))
    return (await response.json()) as GenerateResponse;
  return readRewriteStream(response.body, options, options.signal);
}

export async function fetchUsage(): Promise<UsageInfo> {
  const headers = await authHeaders();
  return requestJson<UsageInfo>("/account/usage", { method: "GET", headers }, "Failed to fetch usage");
}

export async function fetchEngine(): Promise<EngineInfo> {
  const headers = await authHeaders();
  return requestJson<EngineInfo>("/engine", { method: "GET", headers }, "Failed to fetch the writing model");
}

// The body is a plain string with no content type of its own, so it goes out as
// text/plain;charset=UTF-8; the backend reads it as JSON whatever the type says. The answer
// is parsed only to make sure the report arrived.
export async function reportIssue(message: string): Promise<unknown> {
  const headers = await authHeaders();
  return requestJson<unknown>(
    "/account/report-issue",
    { method: "POST", headers, body: JSON.stringify({ message }) },
    "Failed to report issue",
  );
}

export async function sendMagicLink({ email, redirect_to }: MagicLinkRequest): Promise<unknown> {
  return requestJson<unknown>(
    "/auth/otp",
    { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ email, redirect_to }) },
    "Failed to authenticate using OTP",
  );
}

// The service returns only the signed-in user's rows, so all of them are the user's history.
// Any failure (transport, status, a body that is not a list) gives the one fixed text.
export async function fetchAnalytics(): Promise<AnalyticsTotals> {
  const url = new URL(`${buildSettings.authUrl}/rest/v1/messages`);
  url.searchParams.set("select", "id,tokens_used");
  const history = await fetchDataRows<HistoryRow>(url, "Failed to fetch analytics");
  return {
    totalMessages: history.length,
    totalTokensUsed: history.reduce((sum, row) => sum + (row.tokens_used ?? 0), 0),
  };
}

export const usageQueryOptions = queryOptions({ queryKey: usageQueryKey, queryFn: fetchUsage });
export const analyticsQueryOptions = queryOptions({ queryKey: analyticsQueryKey, queryFn: fetchAnalytics });

export function useUsage() {
  return useQuery(usageQueryOptions);
}

export function useAnalytics() {
  return useQuery(analyticsQueryOptions);
}

export interface GenerateOptions {
  // Runs after each successful rewrite, once the usage and history totals are marked stale.
  onSuccess?: (response: GenerateResponse, request: GenerateRequest) => void;
}

export function useGenerate({ onSuccess }: GenerateOptions = {}) {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: generate,
    onSuccess: (response, request) => {
      // Not awaited: the rewrite is done and shown while the counters are fetched again.
      void queryClient.invalidateQueries({ queryKey: usageQueryKey });
      void queryClient.invalidateQueries({ queryKey: analyticsQueryKey });
      onSuccess?.(response, request);
    },
  });
}

// Reports its own outcome, so every screen that offers the report behaves the same.
export function useReportIssue() {
  return useMutation({
    mutationFn: reportIssue,
    onSuccess: () =>
      toast({ title: "Issue reported successfully", description: "Thank you for your feedback", variant: "success" }),
    onError: () =>
      toast({ title: "Failed to report issue", description: "Please try again later", variant: "destructive" }),
  });
}

export function useSendMagicLink() {
  return useMutation({ mutationFn: sendMagicLink });
}
