// The entry of the page's start-up script (vite.runtime.config.ts builds it into one minified
// script). The host wraps the script in a function of `__quorvelStartup`, the page key and the
// window labels, so they live only in that closure.
import { type RuntimePage, type StartupConfig, installRuntime } from "./runtime";

declare const __quorvelStartup: StartupConfig;

// window, with what WebKit and the web extension add to it.
installRuntime(window as unknown as RuntimePage, __quorvelStartup);
