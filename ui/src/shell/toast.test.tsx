import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider, useToast, type ToastApi } from './toast';

let api: ToastApi;
function Capture() {
  api = useToast();
  return null;
}

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a toast with duration 0 stays until closed; the default one leaves after 5 s', () => {
    render(
      <ToastProvider>
        <Capture />
      </ToastProvider>,
    );
    act(() => {
      api.showToast('error', 'Sticky failure', 0);
      api.showToast('success', 'Saved');
    });
    const sticky = screen.getByText('Sticky failure').closest('[data-toast-type]')!;
    expect(sticky).toHaveAttribute('data-toast-type', 'error');
    // Newest at the bottom.
    expect(screen.getAllByText(/Sticky failure|Saved/).map((n) => n.textContent)).toEqual(['Sticky failure', 'Saved']);

    act(() => vi.advanceTimersByTime(4999));
    expect(screen.getByText('Saved')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText('Saved')).not.toBeInTheDocument();

    act(() => vi.advanceTimersByTime(60 * 60_000));
    expect(screen.getByText('Sticky failure')).toBeInTheDocument();
    act(() => screen.getByRole('button', { name: 'Close notification' }).click());
    expect(screen.queryByText('Sticky failure')).not.toBeInTheDocument();
  });

  it('hideToast removes a toast by id and ids are 7 base-36 characters', () => {
    render(
      <ToastProvider>
        <Capture />
      </ToastProvider>,
    );
    let id = '';
    act(() => {
      id = api.showToast('warning', 'Low battery', -1);
    });
    expect(id).toMatch(/^[0-9a-z]{7}$/);
    act(() => api.hideToast(id));
    expect(screen.queryByText('Low battery')).not.toBeInTheDocument();
  });

  it('useToast outside the provider fails', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Capture />)).toThrow('useToast must be used within ToastProvider');
  });
});
