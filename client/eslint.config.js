import js from "@eslint/js";
import globals from "globals";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

// Screens stand alone: what two of them share lives in ui/, api/, host/ or storedSettings/,
// and only app/ puts the screens together.
const features = ["composer", "account", "auth", "onboarding", "history"];
const sharedFolders = ["ui", "api", "host", "storedSettings"];

function reachingInto(folders, message) {
  return {
    "no-restricted-imports": [
      "error",
      { patterns: [{ regex: `^(\\.\\./)+(${folders.join("|")})(/|$)`, message }] },
    ],
  };
}

const importZones = [
  ...features.map((feature) => ({
    files: [`${feature}/**/*.{ts,tsx}`],
    rules: reachingInto(
      [...features.filter((other) => other !== feature), "app"],
      "A feature imports no other feature and not app/; move what they share to ui/, api/, host/ or storedSettings/.",
    ),
  })),
  {
    files: sharedFolders.map((folder) => `${folder}/**/*.{ts,tsx}`),
    rules: reachingInto([...features, "app"], "Shared code imports no feature and not app/."),
  },
];

export default tseslint.config(
  { ignores: ["dist", "node_modules"] },
  {
    files: ["**/*.{ts,tsx}"],
    extends: [js.configs.recommended, ...tseslint.configs.strict],
    languageOptions: { ecmaVersion: 2022, globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "@typescript-eslint/no-explicit-any": "error",
    },
  },
  ...importZones,
);
