// The page's one entry to zod. Importing zod through this module switches off
// zod's generated-code fast path, which builds functions from strings: the
// window's and the local web server's content security policies forbid that
// (no 'unsafe-eval'), and zod would otherwise probe for it at run time.
import { z } from "zod";

z.config({ jitless: true });

export { z };
