import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { RiskLevel } from '../data/modTypes';
import { RiskBadge } from './RiskBadge';

describe('RiskBadge', () => {
  it.each<[RiskLevel, string, string]>([
    ['low', 'Safe', 'Safe, easily reversible'],
    ['medium', 'Moderate', 'May require verification'],
    ['high', 'Advanced', 'Advanced users only'],
  ])('%s reads as %s, with its description only when asked', (level, label, description) => {
    const { rerender } = render(<RiskBadge level={level} />);
    const badge = screen.getByRole('img', { name: `Risk level: ${label} — ${description}` });
    expect(badge).toHaveTextContent(new RegExp(`^${label}$`));
    rerender(<RiskBadge level={level} showDescription />);
    expect(badge).toHaveTextContent(description);
  });
});
