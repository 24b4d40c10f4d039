import '@testing-library/jest-dom/vitest';
import { vi } from 'vitest';

// jsdom has no canvas (nor matchMedia, which uPlot asks for as it loads): every test file gets a
// chart that draws nothing. Files that look at the charts mock it again with their own fake.
vi.mock('uplot', () => ({
  default: class {
    setData() {}
    setSize() {}
    destroy() {}
  },
}));
