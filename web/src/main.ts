// Entry point of the page. In order: the mode flags (computed when the
// transport module loads), the access token taken from the address in local
// web mode, then the root component mounted on `#app`.
import "./lib/zod.ts";
import { mount } from "svelte";
import App from "./App.svelte";
import { take_access_token_at_start } from "./lib/transport/index.ts";
import "./app.css";

take_access_token_at_start();

const target = document.getElementById("app");
if (!target) throw new Error("the page has no #app element");

export default mount(App, { target });
