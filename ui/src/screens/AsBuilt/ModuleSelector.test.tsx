import { fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { findEditorModule, type EditorModule } from '../../data/editorModules';
import { ModuleSelector } from './ModuleSelector';

/** The picker with its state held as the editor holds it. */
function Picker({ onChoose }: { onChoose: (m: EditorModule) => void }) {
  const [selected, setSelected] = useState<EditorModule | null>(null);
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  return (
    <ModuleSelector
      selected={selected}
      open={open}
      search={search}
      onOpenChange={(o) => {
        setOpen(o);
        if (!o) setSearch('');
      }}
      onSearchChange={setSearch}
      onChoose={(m) => {
        setSelected(m);
        setOpen(false);
        setSearch('');
        onChoose(m);
      }}
    />
  );
}

const key = (el: Element, k: string) => fireEvent.keyDown(el, { key: k });
const activeOption = () => {
  const box = screen.getByRole('combobox', { name: 'Search modules' });
  const id = box.getAttribute('aria-activedescendant');
  return id ? document.getElementById(id) : null;
};

describe('module picker from the keyboard', () => {
  it('opens with the arrow keys, moves with arrows, Home and End, chooses with Enter and closes with Escape', () => {
    const onChoose = vi.fn();
    render(<Picker onChoose={onChoose} />);
    const trigger = screen.getByRole('button', { name: /^Module/ });
    expect(trigger).toHaveAttribute('aria-haspopup', 'listbox');

    key(trigger, 'ArrowDown');
    const box = screen.getByRole('combobox', { name: 'Search modules' });
    expect(box).toHaveFocus();
    const list = screen.getByRole('listbox', { name: 'Modules' });
    expect(box).toHaveAttribute('aria-controls', list.id);
    const options = within(list).getAllByRole('option');
    expect(activeOption()).toBe(options[0]);
    expect(options[0]).toHaveAttribute('aria-selected', 'true');

    key(box, 'ArrowDown');
    expect(activeOption()).toBe(options[1]);
    key(box, 'ArrowUp');
    key(box, 'ArrowUp'); // wraps round to the last
    expect(activeOption()).toBe(options[options.length - 1]);
    key(box, 'Home');
    expect(activeOption()).toBe(options[0]);
    key(box, 'End');
    expect(activeOption()).toBe(options[options.length - 1]);

    key(box, 'Escape');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(trigger).toHaveFocus();
    expect(onChoose).not.toHaveBeenCalled();

    // Typing narrows the list and starts again at its first match.
    fireEvent.click(trigger);
    fireEvent.change(screen.getByRole('combobox', { name: 'Search modules' }), { target: { value: 'door' } });
    key(screen.getByRole('combobox'), 'ArrowDown');
    expect(activeOption()).toHaveTextContent('PDM');
    key(screen.getByRole('combobox'), 'Enter');
    expect(onChoose).toHaveBeenCalledWith(findEditorModule('751'));
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(screen.getByRole('button', { name: 'Module: 751 PDM' })).toHaveFocus();

    // Opening again starts on the chosen module.
    key(screen.getByRole('button', { name: 'Module: 751 PDM' }), 'ArrowDown');
    expect(activeOption()).toHaveTextContent('751');
    expect(activeOption()).toHaveAttribute('aria-current', 'true');
  });

  it('Enter with no match chooses nothing', () => {
    const onChoose = vi.fn();
    render(<Picker onChoose={onChoose} />);
    fireEvent.click(screen.getByRole('button', { name: /^Module/ }));
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'zzz' } });
    key(screen.getByRole('combobox'), 'Enter');
    expect(onChoose).not.toHaveBeenCalled();
    expect(screen.getByText('No modules match "zzz"')).toBeInTheDocument();
  });
});
