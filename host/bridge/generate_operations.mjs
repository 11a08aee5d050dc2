#!/usr/bin/env node
// Writes the host's operation table (a C++ header) or the client's operation types (TypeScript)
// from host/bridge/operations.json, so that the two sides cannot drift apart:
//   node generate_operations.mjs --cpp <header> | --ts <module> [--table <operations.json>]
// A file whose text would not change is left alone, so that nothing rebuilds for nothing.
import { readFileSync, writeFileSync, mkdirSync, existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

const argumentKinds = {
  string: { cpp: "String", ts: "string" },
  number: { cpp: "Number", ts: "number" },
  boolean: { cpp: "Boolean", ts: "boolean" },
  callback: { cpp: "Callback", ts: "CallbackId" },
  capture: { cpp: "Capture", ts: "number" },
  any: { cpp: "Any", ts: "unknown" },
  "string[]": { cpp: "StringList", ts: "string[]" },
  "object?": { cpp: "OptionalObject", ts: "object | null", optional: true },
  "string|null": { cpp: "NullableString", ts: "string | null", optional: true },
};

const resultKinds = {
  null: { cpp: "Null", ts: "null" },
  boolean: { cpp: "Boolean", ts: "boolean" },
  number: { cpp: "Number", ts: "number" },
  "string|null": { cpp: "NullableString", ts: "string | null" },
  object: { cpp: "Object", ts: "object" },
  any: { cpp: "Any", ts: "unknown" },
  "string[]": { cpp: "StringList", ts: "string[]" },
  "any[]": { cpp: "AnyList", ts: "unknown[]" },
  "[string, any][]": { cpp: "EntryList", ts: "[string, unknown][]" },
};

const threads = { main: "Main", worker: "Worker", modal: "Modal" };

function fail(message) {
  console.error(`generate_operations: ${message}`);
  process.exit(1);
}

// Every operation, checked: an unknown kind or thread stops the build here rather than later.
function readTable(file) {
  const table = JSON.parse(readFileSync(file, "utf8"));
  const operations = Object.entries(table.operations ?? {}).map(([name, operation]) => {
    if (typeof operation.module !== "string" || operation.module === "") fail(`${name}: no module`);
    if (!(operation.thread in threads)) fail(`${name}: unknown thread ${JSON.stringify(operation.thread)}`);
    if (!(operation.result in resultKinds)) fail(`${name}: unknown result kind ${JSON.stringify(operation.result)}`);
    const args = Object.entries(operation.args ?? {}).map(([argument, kind]) => {
      if (!(kind in argumentKinds)) fail(`${name}: argument ${argument} has an unknown kind ${JSON.stringify(kind)}`);
      return { name: argument, kind };
    });
    return { name, module: operation.module, thread: operation.thread, result: operation.result, args };
  });
  return { operations, refused: table.refused ?? [], modules: table.modules ?? [] };
}

const quote = (text) => JSON.stringify(text);

function cppHeader({ operations, refused, modules }) {
  const lines = [
    "// Generated from host/bridge/operations.json by host/bridge/generate_operations.mjs: edit the table, not this.",
    "#pragma once",
    "",
    "#include <array>",
    "#include <span>",
    "#include <string_view>",
    "",
    '#include "bridge/operation_spec.h"',
    "",
    "namespace quorvel::bridge::generated {",
    "",
  ];
  operations.forEach((operation, index) => {
    if (operation.args.length === 0) return;
    const args = operation.args.map((arg) => `Argument{ ${quote(arg.name)}, ArgumentKind::${argumentKinds[arg.kind].cpp} }`);
    lines.push(`inline constexpr std::array<Argument, ${args.length}> arguments_${index}{ ${args.join(", ")} };`);
  });
  lines.push("", `inline constexpr std::array<OperationSpec, ${operations.length}> operations{`);
  operations.forEach((operation, index) => {
    const args = operation.args.length === 0 ? "std::span<Argument const>()" : `arguments_${index}`;
    lines.push(
      `    OperationSpec{ ${quote(operation.name)}, ${quote(operation.module)}, Thread::${threads[operation.thread]}, ${args}, ResultKind::${resultKinds[operation.result].cpp} },`,
    );
  });
  lines.push("};", "");
  lines.push(`inline constexpr std::array<std::string_view, ${refused.length}> refused{ ${refused.map(quote).join(", ")} };`);
  lines.push(`inline constexpr std::array<std::string_view, ${modules.length}> modules{ ${modules.map(quote).join(", ")} };`);
  lines.push("", "} // namespace quorvel::bridge::generated", "");
  return lines.join("\n");
}

function tsModule({ operations, refused }) {
  const lines = [
    "// Generated from host/bridge/operations.json by host/bridge/generate_operations.mjs: edit the table, not this.",
    "",
    "// An id from transformCallback: the host calls the page function back through it.",
    "export type CallbackId = number;",
    "",
    "// Per operation: the arguments object the host checks and what it answers.",
    "export interface Operations {",
  ];
  for (const operation of operations) {
    const args =
      operation.args.length === 0
        ? "Record<string, never>"
        : `{ ${operation.args
            .map((arg) => `${arg.name}${argumentKinds[arg.kind].optional ? "?" : ""}: ${argumentKinds[arg.kind].ts}`)
            .join("; ")} }`;
    lines.push(`  ${quote(operation.name)}: { args: ${args}; result: ${resultKinds[operation.result].ts} };`);
  }
  lines.push("}", "");
  lines.push("export type OperationName = keyof Operations;");
  lines.push('export type OperationArgs<N extends OperationName> = Operations[N]["args"];');
  lines.push('export type OperationResult<N extends OperationName> = Operations[N]["result"];', "");
  lines.push("// The module each operation is handled by on the host.");
  lines.push("export const operationModules: Readonly<Record<OperationName, string>> = {");
  for (const operation of operations) lines.push(`  ${quote(operation.name)}: ${quote(operation.module)},`);
  lines.push("};", "");
  lines.push(`export const refusedOperations: readonly string[] = [${refused.map(quote).join(", ")}];`, "");
  return lines.join("\n");
}

function writeIfChanged(file, text) {
  if (existsSync(file) && readFileSync(file, "utf8") === text) return;
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, text);
}

const argv = process.argv.slice(2);
const option = (name) => {
  const at = argv.indexOf(name);
  return at >= 0 ? argv[at + 1] : undefined;
};
const table = readTable(option("--table") ?? join(here, "operations.json"));
const cpp = option("--cpp");
const ts = option("--ts");
if (!cpp && !ts) fail("usage: generate_operations.mjs --cpp <header> | --ts <module> [--table <operations.json>]");
if (cpp) writeIfChanged(cpp, cppHeader(table));
if (ts) writeIfChanged(ts, tsModule(table));
