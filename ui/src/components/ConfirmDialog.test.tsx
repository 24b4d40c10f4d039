import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { ConfirmDialog, useConfirm } from './ConfirmDialog';

function renderTyped(onConfirm = vi.fn(), onCancel = vi.fn()) {
  render(
    <ConfirmDialog
      title="Delete Everything?"
      message="Gone for good."
      confirmLabel="Delete"
      tone="danger"
      typedWord="DELETE"
      onConfirm={onConfirm}
      onCancel={onCancel}
    />,
  );
  return { onConfirm, onCancel, field: screen.getByLabelText('Type DELETE to confirm:'), button: screen.getByRole('button', { name: 'Delete' }) };
}

describe('ConfirmDialog', () => {
  it.each([
    ['', false],
    ['delete', false],
    ['Delete', false],
    ['DELET', false],
    ['DELETE ', false],
    [' DELETE', false],
    ['DELETEX', false],
    ['DELETE', true],
  ])('typed %j: the action is allowed %s, by the button and by Enter alike', (typed, allowed) => {
    const { onConfirm, field, button } = renderTyped();
    expect(field).toHaveFocus();
    fireEvent.change(field, { target: { value: typed } });
    expect(field).toHaveValue(typed); // shown as typed, never turned to capitals
    expect(button).toHaveProperty('disabled', !allowed);
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onConfirm).toHaveBeenCalledTimes(allowed ? 1 : 0);
  });

  it('Escape and Cancel cancel', () => {
    const { onCancel } = renderTyped();
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onCancel).toHaveBeenCalledTimes(2);
  });

  it('useConfirm answers each question once: yes on the action (focused, as there is no word), no on Cancel', async () => {
    const answers: boolean[] = [];
    function Page() {
      const { confirm, dialog } = useConfirm();
      const [n, setN] = useState(0);
      const ask = async () => {
        answers.push(await confirm({ title: `Question ${n + 1}`, message: 'Sure?', confirmLabel: 'Yes' }));
        setN((x) => x + 1);
      };
      return (
        <>
          <button type="button" onClick={() => void ask()}>
            Ask
          </button>
          {dialog}
        </>
      );
    }
    render(<Page />);
    fireEvent.click(screen.getByRole('button', { name: 'Ask' }));
    const yes = screen.getByRole('button', { name: 'Yes' });
    expect(yes).toHaveFocus();
    fireEvent.click(yes);
    await screen.findByRole('button', { name: 'Ask' });
    await vi.waitFor(() => expect(answers).toEqual([true]));
    fireEvent.click(screen.getByRole('button', { name: 'Ask' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Cancel' }));
    await vi.waitFor(() => expect(answers).toEqual([true, false]));
    expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument();
  });
});
