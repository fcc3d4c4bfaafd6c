import { defineConfig } from 'vitest/config';

// Dates are shown in the computer's zone; pinning one with a daylight-saving change makes
// the calendar-day arithmetic observable. Set before the workers start, so they inherit it.
process.env.TZ = 'Europe/Berlin';

export default defineConfig({
  test: {
    include: ['test/unit/**/*.test.ts'],
    environment: 'node',
  },
});
