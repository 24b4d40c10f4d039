import { render, screen } from '@testing-library/react';
import { expect, it } from 'vitest';
import { App } from './App';

it('shows demo mode outside the desktop shell', () => {
  render(<App />);
  expect(screen.getByRole('heading', { name: 'Kestrune' })).toBeInTheDocument();
  expect(screen.getByTestId('demo-mode')).toHaveTextContent('Demo mode');
});
