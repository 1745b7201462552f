// The page's mode flags: which of its settings it runs in. They are computed
// once from what the page sees at load and never change afterwards.
//
// - window: the application window's bridge object is present;
// - local web: the local web server marked the root element with
//   `data-varnello-host`;
// - self-hosted edition: the root element carries `data-varnello-selfhost`
//   (such a server marks its page as local web too; the flag only changes how
//   requests are authenticated);
// - browser preview: no back end at all (`has_backend` false).

export interface PageModes {
  is_window: boolean;
  is_local_web: boolean;
  is_selfhost: boolean;
  has_backend: boolean;
  // The desktop window: device unlock, the local model and voice are offered.
  // The Linux window counts as desktop too; an Android user agent names
  // "Linux" as well, so Android is excluded first.
  is_windows: boolean;
  // The mobile build of the window.
  is_android: boolean;
  // A Linux desktop, in the window or a browser: no Windows keyring or Win H,
  // and no ⌘ key.
  is_linux: boolean;
}

export interface ModeInputs {
  has_bridge: boolean;
  root: Pick<Element, "hasAttribute"> | null;
  user_agent: string;
}

export function detect_page_modes(inputs: ModeInputs): PageModes {
  const is_window = inputs.has_bridge;
  const is_local_web = inputs.root?.hasAttribute("data-varnello-host") ?? false;
  const is_selfhost = inputs.root?.hasAttribute("data-varnello-selfhost") ?? false;
  const android = /android/i.test(inputs.user_agent);
  const desktop = /windows|linux/i.test(inputs.user_agent);
  return {
    is_window,
    is_local_web,
    is_selfhost,
    has_backend: is_window || is_local_web,
    is_windows: is_window && desktop && !android,
    is_android: is_window && android,
    is_linux: /linux/i.test(inputs.user_agent) && !android && !/windows/i.test(inputs.user_agent),
  };
}
