import { fileURLToPath } from 'node:url';
import { build } from 'vite';

// A build system hands over the page it built (TALMIRA_PAGE_DIST_DIR); run on its own, the
// suite builds the current sources first so that it never tests a stale page.
export default async function setup() {
  if (process.env.TALMIRA_PAGE_DIST_DIR) return;
  const root = fileURLToPath(new URL('../..', import.meta.url));
  await build({ root, logLevel: 'warn' });
}
